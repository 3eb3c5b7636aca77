package com.orx.bramel.quib.injector;

import com.orx.bramel.quib.logging.NativeFileLoggingImpl;

import java.lang.instrument.ClassFileTransformer;
import java.lang.reflect.Method;
import java.util.ArrayList;
import java.util.List;

/**
 * The default hook: runs a chain of standard {@link ClassFileTransformer}s
 * over every class that the engine's filters include.
 *
 * <p>The transformers' class names come comma-separated from the system
 * property {@value #TRANSFORMERS_PROPERTY}; they are loaded through this
 * hook's own class loader and created once, with their public no-argument
 * constructors, on the first {@link #probeClass} call. A transformer that
 * cannot be loaded or created, or that throws, is reported through the native
 * file log and skipped; the class is never lost. A class that arrives while
 * the hook is already running on the same thread (a transformer's own classes,
 * or classes it touches) passes unchanged.
 *
 * <p>The defining loader comes from the JVMTI host, which knows the loader of
 * the class it is delivering and answers {@link #eventLoader0} on this thread.
 * Without the host (the native is not bound) it comes from the class loader
 * map that the rewritten define-class methods feed: the one on the boot class
 * path. The hook looks the map up there by reflection and never loads a copy
 * of its own, so that the engine sees the map's flag class only where the map
 * is really in use.
 */
public class JVMPIClassLoadHook {
    public static final String TRANSFORMERS_PROPERTY = "com.orx.bramel.quib.injector.transformers";

    private static final ThreadLocal<Boolean> RUNNING = new ThreadLocal<Boolean>();

    /** Whether the host's native answers: unknown until first asked. */
    private static final int HOST_UNKNOWN = 0;
    private static final int HOST_PRESENT = 1;
    private static final int HOST_ABSENT = 2;
    private static volatile int hostState = HOST_UNKNOWN;

    private final Object chainLock = new Object();
    private volatile ClassFileTransformer[] chain;
    private volatile Method getDefiningClassLoader;

    public JVMPIClassLoadHook() {
    }

    /**
     * Returns the bytes the JVM is to define instead of classBytes, or
     * classBytes itself (the same array) when no transformer changed the
     * class: the engine then leaves the class exactly as delivered.
     *
     * @param className the class name in dotted form
     * @param classBytes the class file as delivered
     */
    public byte[] probeClass(String className, byte[] classBytes) {
        if (RUNNING.get() != null) {
            return classBytes;
        }
        RUNNING.set(Boolean.TRUE);
        try {
            ClassFileTransformer[] transformers = transformers();
            if (transformers.length == 0) {
                return classBytes;
            }
            String internalName = className.replace('.', '/');
            ClassLoader loader = definingClassLoader(className);
            byte[] current = classBytes;
            boolean changed = false;
            for (ClassFileTransformer transformer : transformers) {
                try {
                    byte[] answer = transformer.transform(loader, internalName, null, null, current);
                    if (answer != null) {
                        current = answer;
                        changed = true;
                    }
                } catch (Throwable t) {
                    NativeFileLoggingImpl.log("quib: transformer " + transformer.getClass().getName()
                            + " failed for class " + className + ": " + t);
                }
            }
            return changed ? current : classBytes;
        } finally {
            RUNNING.remove();
        }
    }

    /**
     * The defining loader of the class that the JVMTI host is delivering on
     * this thread (null for the boot loader). The host's library implements
     * it; without the host it is not bound.
     */
    private static native ClassLoader eventLoader0();

    private ClassLoader definingClassLoader(String className) {
        if (hostState != HOST_ABSENT) {
            try {
                ClassLoader loader = eventLoader0();
                hostState = HOST_PRESENT;
                return loader;
            } catch (UnsatisfiedLinkError e) {
                hostState = HOST_ABSENT;
            }
        }
        Method method = getDefiningClassLoader;
        if (method == null) {
            return null;
        }
        try {
            return (ClassLoader) method.invoke(null, className);
        } catch (Throwable t) {
            return null;
        }
    }

    private static Method findClassLoaderMap() {
        try {
            Class<?> map = Class.forName("com.orx.bramel.quib.injector.ClassLoaderMap", false, null);
            return map.getMethod("getDefiningClassLoader", String.class);
        } catch (Throwable t) {
            return null;  // not on the boot class path: no definition is announced
        }
    }

    private ClassFileTransformer[] transformers() {
        ClassFileTransformer[] transformers = chain;
        if (transformers == null) {
            synchronized (chainLock) {
                transformers = chain;
                if (transformers == null) {
                    getDefiningClassLoader = findClassLoaderMap();
                    transformers = createTransformers();
                    chain = transformers;
                }
            }
        }
        return transformers;
    }

    private ClassFileTransformer[] createTransformers() {
        String names = System.getProperty(TRANSFORMERS_PROPERTY, "");
        List<ClassFileTransformer> created = new ArrayList<ClassFileTransformer>();
        ClassLoader loader = JVMPIClassLoadHook.class.getClassLoader();
        for (String name : names.split(",")) {
            name = name.trim();
            if (name.isEmpty()) {
                continue;
            }
            try {
                Class<?> type = Class.forName(name, true, loader);
                created.add((ClassFileTransformer) type.getConstructor().newInstance());
            } catch (Throwable t) {
                NativeFileLoggingImpl.log("quib: transformer " + name + " cannot be created: " + t);
            }
        }
        return created.toArray(new ClassFileTransformer[0]);
    }
}
