package com.orx.bramel.quib.injector;

import com.orx.bramel.quib.logging.NativeFileLoggingImpl;

import java.lang.reflect.Method;

/**
 * The default hook: runs a chain of standard
 * {@code java.lang.instrument.ClassFileTransformer}s over every class that
 * the engine's filters include.
 *
 * <p>The transformers' class names come comma-separated from the system
 * property {@value #TRANSFORMERS_PROPERTY}; they are loaded through this
 * hook's own class loader and created once, with their public no-argument
 * constructors, when the hook is created (under the JVMTI host at the start
 * of the live phase, before the application's threads run). So no class that
 * arrives later ever waits for their creation. A transformer that cannot be
 * loaded or created (its cause is logged), or that throws, is reported
 * through the native file log and skipped; the class is never lost. A class
 * that arrives while the hook is already running on the same thread (a
 * transformer's own classes, or classes it touches) passes unchanged.
 *
 * <p>An unchanged class is answered with the very array that was offered: the
 * engine then leaves the class exactly as delivered.
 *
 * <p>A program started from a module (java -m, jshell) may lack the module
 * java.instrument; the hook then says once which option adds it and lets
 * every class pass unchanged.
 *
 * <p>The defining loader and, on a redefinition or retransformation, the
 * class being redefined come from the JVMTI host, which knows them for the
 * class it is delivering and answers {@link #eventLoader0} and
 * {@link #eventClassBeingRedefined0} on this thread. The host binds both
 * natives (through the engine, with RegisterNatives) before the hook is
 * first used, and the engine then sets {@link #hostBound}. Without the host
 * the loader comes from the class loader map that the rewritten define-class
 * methods feed: the one on the boot class path. The hook looks the map up
 * there by reflection and never loads a copy of its own, so that the engine
 * sees the map's flag class only where the map is really in use.
 */
public class JVMPIClassLoadHook {
    public static final String TRANSFORMERS_PROPERTY = "com.orx.bramel.quib.injector.transformers";

    private static final ThreadLocal<Boolean> RUNNING = new ThreadLocal<Boolean>();

    /** Set by the engine once the host's natives are bound to this class. */
    private static volatile boolean hostBound;

    /** The transformers; null when there are none or they cannot run here. */
    private final TransformerChain chain;
    private final Method getDefiningClassLoader;

    public JVMPIClassLoadHook() {
        getDefiningClassLoader = findClassLoaderMap();
        chain = createChain();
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
        if (chain == null || RUNNING.get() != null) {
            return classBytes;
        }
        RUNNING.set(Boolean.TRUE);
        try {
            Class<?> classBeingRedefined = hostBound ? eventClassBeingRedefined0() : null;
            return chain.transform(definingClassLoader(className), className, classBeingRedefined, classBytes);
        } finally {
            RUNNING.remove();
        }
    }

    /**
     * Counts, from now on, what each transformer does: the classes it changed,
     * the time it took and how often it threw. The engine asks for it when
     * statistics are configured.
     */
    public void enableStatistics() {
        if (chain != null) {
            chain.enableStatistics();
        }
    }

    /** One line per transformer of what it did since statistics were enabled. */
    public String[] statisticsSummary() {
        return chain == null ? new String[0] : chain.statisticsSummary();
    }

    /**
     * The defining loader of the class that the JVMTI host is delivering on
     * this thread (null for the boot loader). Bound by the host; without the
     * host it is not bound.
     */
    private static native ClassLoader eventLoader0();

    /**
     * The class that the JVMTI host is redefining or retransforming on this
     * thread, null for a first load. Bound by the host.
     */
    private static native Class<?> eventClassBeingRedefined0();

    private ClassLoader definingClassLoader(String className) {
        if (hostBound) {
            return eventLoader0();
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

    private static TransformerChain createChain() {
        String names = System.getProperty(TRANSFORMERS_PROPERTY, "");
        if (names.trim().isEmpty()) {
            return null;
        }
        ClassLoader loader = JVMPIClassLoadHook.class.getClassLoader();
        try {
            Class.forName("java.lang.instrument.ClassFileTransformer", false, loader);
        } catch (Throwable t) {
            NativeFileLoggingImpl.log("quib: java.lang.instrument is not available to the hook (a program started"
                    + " with -m, or jshell, lacks the module java.instrument): start the JVM with --add-modules"
                    + " java.instrument to run the transformers; classes pass unchanged");
            return null;
        }
        TransformerChain created = new TransformerChain(names, loader);
        return created.isEmpty() ? null : created;
    }
}
