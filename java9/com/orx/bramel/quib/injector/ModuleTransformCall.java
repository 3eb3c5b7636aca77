package com.orx.bramel.quib.injector;

import java.lang.instrument.ClassFileTransformer;
import java.lang.instrument.IllegalClassFormatException;
import java.security.ProtectionDomain;

/** The call of Java 9 and later, with the class's module. */
final class ModuleTransformCall extends TransformCall {
    @Override
    boolean takesModule() {
        return true;
    }

    @Override
    byte[] transform(ClassFileTransformer transformer, Object module, ClassLoader loader, String className,
            Class<?> classBeingRedefined, ProtectionDomain protectionDomain, byte[] classBytes)
            throws IllegalClassFormatException {
        return transformer.transform((Module) module, loader, className, classBeingRedefined, protectionDomain,
                classBytes);
    }
}
