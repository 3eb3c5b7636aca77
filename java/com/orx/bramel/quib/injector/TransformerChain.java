package com.orx.bramel.quib.injector;

import com.orx.bramel.quib.logging.NativeFileLoggingImpl;

import java.lang.instrument.ClassFileTransformer;
import java.lang.reflect.InvocationTargetException;
import java.util.ArrayList;
import java.util.List;
import java.util.Locale;
import java.util.concurrent.atomic.AtomicLongArray;

/**
 * The transformers of the default hook, created once. The only class of the
 * hook that names java.lang.instrument: the hook touches it only once that
 * module is known to be readable.
 */
final class TransformerChain {
    private final ClassFileTransformer[] transformers;
    /** Per transformer, while statistics are on: classes changed, nanoseconds, throws. */
    private volatile boolean counting;
    private final AtomicLongArray changed;
    private final AtomicLongArray nanos;
    private final AtomicLongArray thrown;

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
        changed = new AtomicLongArray(transformers.length);
        nanos = new AtomicLongArray(transformers.length);
        thrown = new AtomicLongArray(transformers.length);
    }

    void enableStatistics() {
        counting = true;
    }

    String[] statisticsSummary() {
        String[] lines = new String[transformers.length];
        for (int i = 0; i < transformers.length; i++) {
            long changedCount = changed.get(i);
            long throwCount = thrown.get(i);
            lines[i] = String.format(Locale.ROOT, "transformer %s changed %d %s in %.1f ms and threw %d %s.",
                    transformers[i].getClass().getName(), changedCount, changedCount == 1 ? "class" : "classes",
                    nanos.get(i) / 1e6, throwCount, throwCount == 1 ? "time" : "times");
        }
        return lines;
    }

    boolean isEmpty() {
        return transformers.length == 0;
    }

    /**
     * Runs every transformer in turn over the class; the last bytes that one
     * of them returned, or classBytes itself when none changed the class.
     */
    byte[] transform(ClassLoader loader, String className, Class<?> classBeingRedefined, byte[] classBytes) {
        String internalName = className.replace('.', '/');
        byte[] current = classBytes;
        boolean counted = counting;
        for (int i = 0; i < transformers.length; i++) {
            ClassFileTransformer transformer = transformers[i];
            long start = counted ? System.nanoTime() : 0;
            try {
                byte[] answer = transformer.transform(loader, internalName, classBeingRedefined, null, current);
                if (answer != null && answer != current) {
                    current = answer;
                    if (counted) {
                        changed.incrementAndGet(i);
                    }
                }
            } catch (Throwable t) {
                if (counted) {
                    thrown.incrementAndGet(i);
                }
                NativeFileLoggingImpl.log("quib: transformer " + transformer.getClass().getName()
                        + " failed for class " + className + ": " + t);
            }
            if (counted) {
                nanos.addAndGet(i, System.nanoTime() - start);
            }
        }
        return current;
    }
}
