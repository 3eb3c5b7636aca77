package com.orx.bramel.quib.injector;

import java.lang.instrument.ClassFileTransformer;
import java.lang.instrument.IllegalClassFormatException;
import java.security.ProtectionDomain;

/**
 * One call of a transformer: on Java 9 and later the form with the class's
 * module (which falls back to the five-argument form by itself), on Java 8
 * the five-argument form.
 */
class TransformCall {
    /** The call for this JVM. */
    static TransformCall create(ClassLoader loader) {
        try {
            Class.forName("java.lang.Module");
            return (TransformCall) Class.forName("com.orx.bramel.quib.injector.ModuleTransformCall", true, loader)
                    .getDeclaredConstructor().newInstance();
        } catch (Throwable t) {
            return new TransformCall();  // Java 8
        }
    }

    /** Whether the call passes a module (and so wants one). */
    boolean takesModule() {
        return false;
    }

    byte[] transform(ClassFileTransformer transformer, Object module, ClassLoader loader, String className,
            Class<?> classBeingRedefined, ProtectionDomain protectionDomain, byte[] classBytes)
            throws IllegalClassFormatException {
        return transformer.transform(loader, className, classBeingRedefined, protectionDomain, classBytes);
    }
}
