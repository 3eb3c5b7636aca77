package com.orx.bramel.quib.injector;

import com.orx.bramel.quib.logging.NativeFileLoggingImpl;

import java.lang.instrument.ClassFileTransformer;
import java.lang.reflect.InvocationTargetException;
import java.util.ArrayList;
import java.util.List;

/**
 * The transformers of the default hook, created once. The only class of the
 * hook that names java.lang.instrument: the hook touches it only once that
 * module is known to be readable.
 */
final class TransformerChain {
    private final ClassFileTransformer[] transformers;

    /**
     * Creates the transformers named comma-separated in names, through loader.
     * One that cannot be created is reported (with its cause) and left out.
     */
    TransformerChain(String names, ClassLoader loader) {
        List<ClassFileTransformer> created = new ArrayList<ClassFileTransformer>();
        for (String name : names.split(",")) {
            name = name.trim();
            if (name.isEmpty()) {
                continue;
            }
            try {
                Class<?> type = Class.forName(name, true, loader);
                created.add((ClassFileTransformer) type.getConstructor().newInstance());
            } catch (Throwable t) {
                Throwable cause = t instanceof InvocationTargetException && t.getCause() != null ? t.getCause() : t;
                NativeFileLoggingImpl.log("quib: transformer " + name + " cannot be created: " + cause);
            }
        }
        transformers = created.toArray(new ClassFileTransformer[0]);
    }

    boolean isEmpty() {
        return transformers.length == 0;
    }

    /**
     * Runs every transformer in turn over the class; the last bytes that one
     * of them returned, or classBytes itself when none changed the class.
     */
    byte[] transform(ClassLoader loader, String className, byte[] classBytes) {
        String internalName = className.replace('.', '/');
        byte[] current = classBytes;
        for (ClassFileTransformer transformer : transformers) {
            try {
                byte[] answer = transformer.transform(loader, internalName, null, null, current);
                if (answer != null) {
                    current = answer;
                }
            } catch (Throwable t) {
                NativeFileLoggingImpl.log("quib: transformer " + transformer.getClass().getName()
                        + " failed for class " + className + ": " + t);
            }
        }
        return current;
    }
}
