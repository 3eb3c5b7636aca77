package com.orx.bramel.quib.injector;

import com.orx.bramel.quib.logging.NativeFileLoggingImpl;

import java.lang.instrument.ClassFileTransformer;
import java.lang.instrument.Instrumentation;
import java.lang.reflect.Constructor;
import java.lang.reflect.InvocationTargetException;
import java.security.ProtectionDomain;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Locale;
import java.util.concurrent.atomic.AtomicLong;

/**
 * The transformers of the default hook: those named in the system property,
 * created once, and those added later through the hook's Instrumentation, in
 * that order. The only classes of the hook that name java.lang.instrument are
 * this one and those it uses: the hook touches them only once that module is
 * known to be readable.
 *
 * <p>Each transformer is retransformable or not. With the host's two JVMTI
 * environments the JVM calls the ones that are not first and the
 * retransformable ones with their output, and a retransformation calls the
 * retransformable ones alone; with one environment (no retransformation) the
 * host asks for all of them at once.
 */
final class TransformerChain {
    /** One transformer, with what statistics count of it. */
    static final class Entry {
        final ClassFileTransformer transformer;
        final boolean retransformable;
        volatile String nativeMethodPrefix;
        final AtomicLong changed = new AtomicLong();
        final AtomicLong nanos = new AtomicLong();
        final AtomicLong thrown = new AtomicLong();

        Entry(ClassFileTransformer transformer, boolean retransformable) {
            this.transformer = transformer;
            this.retransformable = retransformable;
        }
    }

    private static final Entry[] NONE = new Entry[0];

    private volatile Entry[] entries = NONE;
    private volatile boolean counting;
    private final TransformCall call;
    private final boolean hostBound;

    TransformerChain(ClassLoader loader, boolean hostBound) {
        this.call = TransformCall.create(loader);
        this.hostBound = hostBound;
    }

    /**
     * Creates the transformers named comma-separated in names, through loader:
     * with a public constructor that takes an Instrumentation when there is
     * one and instrumentation is not null, else with the public no-argument
     * one. One that cannot be created is reported (with its cause) and left
     * out. They are retransformable when the JVM can retransform.
     */
    void createNamed(String names, ClassLoader loader, Object instrumentation, boolean retransformable) {
        for (String name : names.split(",")) {
            name = name.trim();
            if (name.isEmpty()) {
                continue;
            }
            try {
                Class<?> type = Class.forName(name, true, loader);
                Constructor<?> withInstrumentation = null;
                if (instrumentation != null) {
                    try {
                        withInstrumentation = type.getConstructor(Instrumentation.class);
                    } catch (NoSuchMethodException e) {
                        // the no-argument constructor, then
                    }
                }
                Object created = withInstrumentation != null
                        ? withInstrumentation.newInstance((Instrumentation) instrumentation)
                        : type.getConstructor().newInstance();
                add((ClassFileTransformer) created, retransformable);
            } catch (Throwable t) {
                Throwable cause = t instanceof InvocationTargetException && t.getCause() != null ? t.getCause() : t;
                NativeFileLoggingImpl.log("quib: transformer " + name + " cannot be created: " + cause);
            }
        }
    }

    boolean isEmpty() {
        return entries.length == 0;
    }

    synchronized void add(ClassFileTransformer transformer, boolean retransformable) {
        Entry[] grown = Arrays.copyOf(entries, entries.length + 1);
        grown[entries.length] = new Entry(transformer, retransformable);
        entries = grown;
        kindsChanged();
    }

    /** Removes the transformer added last of those that are this one; whether there was one. */
    synchronized boolean remove(ClassFileTransformer transformer) {
        Entry[] current = entries;
        for (int i = current.length - 1; i >= 0; i--) {
            if (current[i].transformer == transformer) {
                Entry[] shrunk = new Entry[current.length - 1];
                System.arraycopy(current, 0, shrunk, 0, i);
                System.arraycopy(current, i + 1, shrunk, i, current.length - i - 1);
                entries = shrunk;
                kindsChanged();
                return true;
            }
        }
        return false;
    }

    /** The entry of the transformer added last of those that are this one, or null. */
    Entry find(ClassFileTransformer transformer) {
        Entry[] current = entries;
        for (int i = current.length - 1; i >= 0; i--) {
            if (current[i].transformer == transformer) {
                return current[i];
            }
        }
        return null;
    }

    /** The native method prefixes of the transformers of one kind, in their order (null for none). */
    String[] nativeMethodPrefixes(boolean retransformable) {
        List<String> prefixes = new ArrayList<String>();
        for (Entry entry : entries) {
            if (entry.retransformable == retransformable) {
                prefixes.add(entry.nativeMethodPrefix);
            }
        }
        return prefixes.toArray(new String[0]);
    }

    // Tells the host which passes have work.
    private void kindsChanged() {
        if (!hostBound) {
            return;
        }
        boolean retransformable = false;
        boolean other = false;
        for (Entry entry : entries) {
            if (entry.retransformable) {
                retransformable = true;
            } else {
                other = true;
            }
        }
        HostNatives.setTransformerKinds0(other, retransformable);
    }

    void enableStatistics() {
        counting = true;
    }

    String[] statisticsSummary() {
        Entry[] current = entries;
        String[] lines = new String[current.length];
        for (int i = 0; i < current.length; i++) {
            long changedCount = current[i].changed.get();
            long throwCount = current[i].thrown.get();
            lines[i] = String.format(Locale.ROOT, "transformer %s changed %d %s in %.1f ms and threw %d %s.",
                    current[i].transformer.getClass().getName(), changedCount, changedCount == 1 ? "class" : "classes",
                    current[i].nanos.get() / 1e6, throwCount, throwCount == 1 ? "time" : "times");
        }
        return lines;
    }

    /**
     * Runs the transformers of the pass in turn over the class; the last
     * bytes that one of them returned, or classBytes itself when none changed
     * the class. The module is asked for (from the host, when bound) only
     * when a transformer runs.
     */
    byte[] transform(int pass, ClassLoader loader, String className, Class<?> classBeingRedefined,
            ProtectionDomain protectionDomain, byte[] classBytes) {
        String internalName = className.replace('.', '/');
        byte[] current = classBytes;
        boolean counted = counting;
        boolean moduleKnown = false;
        Object module = null;
        for (Entry entry : entries) {
            if ((pass == HostNatives.PASS_RETRANSFORMABLE && !entry.retransformable)
                    || (pass == HostNatives.PASS_NOT_RETRANSFORMABLE && entry.retransformable)) {
                continue;
            }
            if (!moduleKnown) {
                moduleKnown = true;
                module = hostBound && call.takesModule() ? HostNatives.eventModule0() : null;
            }
            long start = counted ? System.nanoTime() : 0;
            try {
                byte[] answer = call.transform(entry.transformer, module, loader, internalName, classBeingRedefined,
                        protectionDomain, current);
                if (answer != null && answer != current) {
                    current = answer;
                    if (counted) {
                        entry.changed.incrementAndGet();
                    }
                }
            } catch (Throwable t) {
                if (counted) {
                    entry.thrown.incrementAndGet();
                }
                NativeFileLoggingImpl.log("quib: transformer " + entry.transformer.getClass().getName()
                        + " failed for class " + className + ": " + t);
            }
            if (counted) {
                entry.nanos.addAndGet(System.nanoTime() - start);
            }
        }
        return current;
    }
}
