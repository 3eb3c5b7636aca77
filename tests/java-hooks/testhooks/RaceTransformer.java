package testhooks;

import java.lang.instrument.ClassFileTransformer;
import java.security.ProtectionDomain;

/** Loads the application's class race.B while it is being created. */
public class RaceTransformer implements ClassFileTransformer {
    public RaceTransformer() throws ClassNotFoundException {
        Class.forName("race.B", true, ClassLoader.getSystemClassLoader());
    }

    public byte[] transform(ClassLoader loader, String className, Class<?> redefined, ProtectionDomain domain,
            byte[] bytes) {
        return null;
    }
}
