package testhooks;

import java.lang.instrument.ClassFileTransformer;
import java.security.ProtectionDomain;

/**
 * Uses a class of the platform module java.sql in its constructor; prints
 * "platform NAME" for every class it is offered.
 */
public class PlatformTransformer implements ClassFileTransformer {
    private final java.sql.Timestamp created = new java.sql.Timestamp(0L);

    public byte[] transform(ClassLoader loader, String className, Class<?> redefined, ProtectionDomain domain,
            byte[] bytes) {
        System.out.println("platform " + className + " " + created.getTime());
        return null;
    }
}
