package testhooks;

import java.lang.instrument.ClassFileTransformer;
import java.security.ProtectionDomain;

/**
 * Prints what it is told of every class it is offered, "context NAME
 * loader=L redefined=R" (R the name of the class being redefined, or null),
 * and then changes it as ConstantTransformer does.
 */
public class ContextTransformer implements ClassFileTransformer {
    public byte[] transform(ClassLoader loader, String className, Class<?> redefined, ProtectionDomain domain,
            byte[] bytes) {
        System.out.println("context " + className + " loader=" + LoaderTransformer.name(loader) + " redefined="
                + (redefined == null ? "null" : redefined.getName()));
        return new ConstantTransformer().transform(loader, className, redefined, domain, bytes);
    }
}
