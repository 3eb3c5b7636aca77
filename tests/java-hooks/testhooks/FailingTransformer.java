package testhooks;

import java.lang.instrument.ClassFileTransformer;
import java.security.ProtectionDomain;

/** Cannot be created: its constructor throws. */
public class FailingTransformer implements ClassFileTransformer {
    public FailingTransformer() {
        throw new IllegalStateException("not today");
    }

    public byte[] transform(ClassLoader loader, String className, Class<?> redefined, ProtectionDomain domain,
            byte[] bytes) {
        return null;
    }
}
