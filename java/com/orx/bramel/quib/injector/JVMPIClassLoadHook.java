package com.orx.bramel.quib.injector;

import java.lang.reflect.Method;
import java.util.Arrays;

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
 * <p>Under the JVMTI host each transformer gets what JVMTI's class-load hook
 * gives (the class's module, defining loader, class being redefined and
 * protection domain), from the host's natives in {@link HostNatives}. The
 * named transformers form one agent of the hook, and each Java agent jar
 * that the engine names to {@link #startJavaAgents} another (see
 * {@link TransformerChain}); each gets an {@code Instrumentation} of its own
 * that sees only its own transformers: the named transformers through their
 * constructor, an agent through premain or agentmain. Nothing else in the JVM
 * can obtain one. Without the host the loader comes from the class loader
 * map that the rewritten define-class methods feed: the one on the boot class
 * path. The hook looks the map up there by reflection and never loads a copy
 * of its own, so that the engine sees the map's flag class only where the map
 * is really in use.
 */
public class JVMPIClassLoadHook {
    public static final String TRANSFORMERS_PROPERTY = "com.orx.bramel.quib.injector.transformers";
    /**
     * Tells the engine that classes which load while the hook runs may reach
     * it: the chain guards each agent against its own reentry.
     */
    public static final boolean TAKES_NESTED_CLASSES = true;

    /** The agents and their transformers; null when there are none and none can be added. */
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
        return probeClassFor(className, classBytes, AUDIENCE_NAMED | AUDIENCE_AGENTS);
    }

    /** Whom a class is for: the named transformers, the agents (bits of probeClassFor's audience). */
    public static final int AUDIENCE_NAMED = 1;
    public static final int AUDIENCE_AGENTS = 2;

    /**
     * As {@link #probeClass}, for the named transformers, the agents or both
     * (audience): the engine decides by the filters of each which of them a
     * class reaches.
     */
    public byte[] probeClassFor(String className, byte[] classBytes, int audience) {
        TransformerChain transformers = chain;
        if (transformers == null || transformers.isEmpty()) {
            return classBytes;
        }
        if (HostNatives.bound) {
            return transformers.transform(HostNatives.eventPass0(), audience, HostNatives.eventLoader0(), className,
                    HostNatives.eventClassBeingRedefined0(), HostNatives.eventProtectionDomain0(), classBytes);
        }
        return transformers.transform(HostNatives.PASS_ALL, audience, mapLoader(className), className, null, null,
                classBytes);
    }

    /**
     * Starts Java agent jars ("jar[=options]" each) as -javaagent does
     * (premain), or as an attach does (agentmain), each as an agent of its
     * own; a jar that cannot be started is said in one line, and the others
     * still start. The engine calls this once, in the live phase, after
     * creating the hook. For each jar, what became of it: one of the
     * outcomes of {@code AgentStarter} (0 when it started). Strict
     * (agentFailure=exit): the first failure is said as the JDK's agent says
     * it, and no further jar is tried.
     */
    public int[] startJavaAgents(String[] agents, boolean attach, boolean strict) {
        int[] outcomes = new int[agents.length];
        if (chain == null || !HostNatives.bound) {
            Arrays.fill(outcomes, AGENT_FAILED);
            HookLog.say("quib: the Java agents cannot start: the hook has no Instrumentation (it needs"
                    + " the JVMTI host, Java 9 or later and the module java.instrument); the JVM runs without them");
            return outcomes;
        }
        try {
            int[] started = chain.startAgents(agents, attach, strict);
            if (started != null) {
                return started;
            }
            throw new UnsupportedOperationException("no agent starter on this JVM");
        } catch (Throwable t) {
            HookLog.say("quib: the Java agents cannot start: " + HookLog.withCauses(t) + "; the JVM runs without them");
            Arrays.fill(outcomes, AGENT_FAILED);
            return outcomes;
        }
    }

    /** The outcome of an agent whose start failed where no finer outcome applies (AgentStarter's "failed"). */
    private static final int AGENT_FAILED = 3;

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

    // The defining loader as the class loader map knows it, without the host.
    private ClassLoader mapLoader(String className) {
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

    // The chain, with the named transformers as its first agent; null when
    // there is nothing to run and nothing can be added.
    private static TransformerChain createChain() {
        String names = System.getProperty(TRANSFORMERS_PROPERTY, "").trim();
        boolean hostBound = HostNatives.bound;
        if (names.isEmpty() && !hostBound) {
            return null;
        }
        ClassLoader loader = JVMPIClassLoadHook.class.getClassLoader();
        try {
            Class.forName("java.lang.instrument.ClassFileTransformer", false, loader);
        } catch (Throwable t) {
            if (!names.isEmpty()) {
                HookLog.say("quib: java.lang.instrument is not available to the hook (a program started"
                        + " with -m, or jshell, lacks the module java.instrument): start the JVM with --add-modules"
                        + " java.instrument to run the transformers; classes pass unchanged");
            }
            return null;
        }
        TransformerChain created = new TransformerChain(loader, hostBound);
        // What the configuration's keys ask for, of what the JVM granted.
        int capabilities = hostBound ? HostNatives.configuredCapabilities0() : 0;
        AgentRecord named = new AgentRecord(created, "the named transformers", false,
                (capabilities & HostNatives.CAN_REDEFINE_CLASSES) != 0,
                (capabilities & HostNatives.CAN_RETRANSFORM_CLASSES) != 0,
                (capabilities & HostNatives.CAN_SET_NATIVE_METHOD_PREFIX) != 0);
        created.add(named);
        TransformerChain.createNamed(named, names, loader, hostBound ? created.createInstrumentation(named) : null,
                hostBound);
        return created;
    }
}
