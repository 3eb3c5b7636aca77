package testhooks;

import java.lang.instrument.ClassFileTransformer;
import java.security.ProtectionDomain;

/**
 * One answer of each kind, for the statistics: qapp/Greeting is changed
 * (its constant "ORIGINAL" becomes "REPLACED"), qapp/Main makes it throw,
 * other/Thing gets bytes that are no class file, anything else null.
 */
public class PickyTransformer implements ClassFileTransformer {
    public byte[] transform(ClassLoader loader, String className, Class<?> redefined, ProtectionDomain domain,
            byte[] bytes) {
        if (className.equals("qapp/Main")) {
            throw new IllegalStateException("not this one");
        }
        if (className.equals("other/Thing")) {
            return new byte[] {1, 2, 3};
        }
        if (!className.equals("qapp/Greeting")) {
            return null;
        }
        return new ConstantTransformer().transform(loader, className, redefined, domain, bytes);
    }
}
