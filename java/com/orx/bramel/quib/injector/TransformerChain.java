package com.orx.bramel.quib.injector;

import java.lang.instrument.ClassFileTransformer;
import java.lang.instrument.Instrumentation;
import java.lang.reflect.Constructor;
import java.lang.reflect.InvocationTargetException;
import java.security.ProtectionDomain;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

/**
 * The agents of the default hook, in the order they started (the named
 * transformers first), and the running of their transformers over a class.
 * The only classes of the hook that name java.lang.instrument are this one
 * and those it uses: the hook touches them only once that module is known to
 * be readable.
 *
 * <p>The order is the JDK's: the JVM calls the transformers that cannot
 * retransform first and the retransformable ones with their output; each
 * group runs agent by agent in start order, each agent's in the order added.
 * With the host's two JVMTI environments each delivery is one of those
 * groups, and a retransformation calls the retransformable ones alone; with
 * one environment (no retransformation) the host asks for both at once.
 *
 * <p>Reentrancy is guarded per agent, as the JDK guards each agent: a class
 * that one agent's transformer causes to load passes all of that agent's
 * transformers by (of both kinds), but reaches every other agent. A class
 * that the chain's own code loads while it runs passes every agent by.
 */
final class TransformerChain {
    private static final AgentRecord[] NONE = new AgentRecord[0];
    private static final ThreadLocal<Guards> GUARDS = new ThreadLocal<Guards>() {
        @Override
        protected Guards initialValue() {
            return new Guards();
        }
    };

    /** What one thread holds: the agents whose transformers run on it, and whether the chain's own code does. */
    private static final class Guards {
        boolean chainRunning;
        int[] held = new int[4];
        int count;

        boolean holds(int key) {
            for (int i = 0; i < count; i++) {
                if (held[i] == key) {
                    return true;
                }
            }
            return false;
        }

        void push(int key) {
            if (count == held.length) {
                held = Arrays.copyOf(held, count * 2);
            }
            held[count++] = key;
        }
    }

    private volatile AgentRecord[] records = NONE;
    private int nextGuardKey;
    private volatile boolean counting;
    private final TransformCall call;
    private final boolean hostBound;

    TransformerChain(ClassLoader loader, boolean hostBound) {
        this.call = TransformCall.create(loader);
        this.hostBound = hostBound;
    }

    /** The Instrumentation of one agent's record; null on Java 8. */
    Object createInstrumentation(AgentRecord record) {
        return call.createInstrumentation(record);
    }

    /** Starts agent jars into this chain (see TransformCall); null on Java 8. */
    int[] startAgents(String[] agents, boolean attach, boolean strict) {
        return call.startAgents(this, agents, attach, strict);
    }

    /** Puts an agent's record at the end of the chain. */
    synchronized void add(AgentRecord record) {
        record.guardKey = nextGuardKey++;
        AgentRecord[] grown = Arrays.copyOf(records, records.length + 1);
        grown[records.length] = record;
        records = grown;
        transformersChanged(false);
    }

    /** Takes an agent's record out, whole: its transformers and their native method prefixes. */
    synchronized void remove(AgentRecord record) {
        List<AgentRecord> kept = new ArrayList<AgentRecord>(Arrays.asList(records));
        if (!kept.remove(record)) {
            return;
        }
        records = kept.toArray(NONE);
        boolean hadPrefixes = false;
        for (AgentRecord.Entry entry : record.entries) {
            hadPrefixes |= entry.nativeMethodPrefix != null;
        }
        transformersChanged(hadPrefixes);
    }

    boolean isEmpty() {
        for (AgentRecord record : records) {
            if (record.entries.length > 0) {
                return false;
            }
        }
        return true;
    }

    /**
     * Tells the host which kinds of transformers the chain now has (so that
     * it skips the passes with none) and, when prefixesChanged, the native
     * method prefixes of each kind, agent by agent.
     */
    synchronized void transformersChanged(boolean prefixesChanged) {
        if (!hostBound) {
            return;
        }
        boolean retransformable = false;
        boolean other = false;
        for (AgentRecord record : records) {
            retransformable |= record.hasTransformers(true);
            other |= record.hasTransformers(false);
        }
        HostNatives.setTransformerKinds0(other, retransformable);
        if (prefixesChanged) {
            for (boolean kind : new boolean[] {false, true}) {
                List<String> prefixes = new ArrayList<String>();
                for (AgentRecord record : records) {
                    record.addNativeMethodPrefixes(kind, prefixes);
                }
                if (!kind || HostNatives.hasCapability0(HostNatives.CAN_RETRANSFORM_CLASSES)) {
                    HostNatives.setNativeMethodPrefixes0(prefixes.toArray(new String[0]), kind);
                }
            }
        }
    }

    /**
     * Creates the transformers named comma-separated in names, through loader,
     * into record: with a public constructor that takes an Instrumentation
     * when there is one and instrumentation is not null, else with the public
     * no-argument one. One that cannot be created is reported (with its
     * cause) and left out. They are retransformable when the JVM can
     * retransform (so that a retransformation, the attach's sweep among
     * them, reaches them).
     */
    static void createNamed(AgentRecord record, String names, ClassLoader loader, Object instrumentation,
            boolean hostBound) {
        for (String name : names.split(",")) {
            name = name.trim();
            if (name.isEmpty()) {
                continue;
            }
            try {
                Class<?> type = Class.forName(name, true, loader);
                // Looked for among the public constructors: a failed
                // getConstructor would build its message with streams and a
                // lambda, a hundred classes more at start-up.
                Constructor<?> withInstrumentation = null;
                if (instrumentation != null) {
                    for (Constructor<?> constructor : type.getConstructors()) {
                        Class<?>[] parameters = constructor.getParameterTypes();
                        if (parameters.length == 1 && parameters[0] == Instrumentation.class) {
                            withInstrumentation = constructor;
                        }
                    }
                }
                Object created = withInstrumentation != null
                        ? withInstrumentation.newInstance((Instrumentation) instrumentation)
                        : type.getConstructor().newInstance();
                record.add((ClassFileTransformer) created,
                        hostBound && HostNatives.hasCapability0(HostNatives.CAN_RETRANSFORM_CLASSES));
            } catch (Throwable t) {
                Throwable cause = t instanceof InvocationTargetException && t.getCause() != null ? t.getCause() : t;
                HookLog.say("quib: transformer " + name + " cannot be created: " + HookLog.withCauses(cause));
            }
        }
    }

    void enableStatistics() {
        counting = true;
    }

    String[] statisticsSummary() {
        List<String> lines = new ArrayList<String>();
        for (AgentRecord record : records) {
            record.addStatisticsLines(lines);
        }
        return lines.toArray(new String[0]);
    }

    /**
     * Runs the transformers of the pass over the class, agent by agent; the
     * last bytes that one of them returned, or classBytes itself when none
     * changed the class. The module is asked for (from the host, when bound)
     * only when a transformer runs.
     */
    byte[] transform(int pass, int audience, ClassLoader loader, String className, Class<?> classBeingRedefined,
            ProtectionDomain protectionDomain, byte[] classBytes) {
        Guards guards = GUARDS.get();
        if (guards.chainRunning) {
            return classBytes;  // loaded by the chain's own code
        }
        guards.chainRunning = true;
        try {
            Run run = new Run(audience, loader, className.replace('.', '/'), classBeingRedefined, protectionDomain,
                    classBytes);
            if (pass != HostNatives.PASS_RETRANSFORMABLE) {
                runKind(false, guards, run, className);
            }
            if (pass != HostNatives.PASS_NOT_RETRANSFORMABLE) {
                runKind(true, guards, run, className);
            }
            return run.current;
        } finally {
            guards.chainRunning = false;
        }
    }

    /** One class going through the chain. */
    private static final class Run {
        final int audience;
        final ClassLoader loader;
        final String internalName;
        final Class<?> classBeingRedefined;
        final ProtectionDomain protectionDomain;
        byte[] current;
        boolean moduleKnown;
        Object module;

        Run(int audience, ClassLoader loader, String internalName, Class<?> classBeingRedefined,
                ProtectionDomain protectionDomain, byte[] classBytes) {
            this.audience = audience;
            this.loader = loader;
            this.internalName = internalName;
            this.classBeingRedefined = classBeingRedefined;
            this.protectionDomain = protectionDomain;
            this.current = classBytes;
        }
    }

    private void runKind(boolean retransformable, Guards guards, Run run, String className) {
        for (AgentRecord record : records) {
            AgentRecord.Entry[] entries = record.entries;
            if (entries.length == 0 || !record.hasTransformers(retransformable)
                    || (run.audience & (record.agent ? JVMPIClassLoadHook.AUDIENCE_AGENTS
                            : JVMPIClassLoadHook.AUDIENCE_NAMED)) == 0) {
                continue;  // the filters keep the class from this record
            }
            int key = record.guardKey;
            if (guards.holds(key)) {
                continue;  // a class that this agent's own transformer caused to load
            }
            guards.push(key);
            byte[] before = run.current;
            try {
                for (AgentRecord.Entry entry : entries) {
                    if (entry.retransformable == retransformable) {
                        runOne(entry, guards, run, className);
                    }
                }
            } finally {
                guards.count--;
            }
            // Once per class: in the first of the record's kinds that runs.
            if (counting && (!retransformable || !record.hasTransformers(false))) {
                record.offered.incrementAndGet();
            }
            if (counting && run.current != before) {
                record.changed.incrementAndGet();
            }
        }
    }

    private void runOne(AgentRecord.Entry entry, Guards guards, Run run, String className) {
        if (!run.moduleKnown) {
            run.moduleKnown = true;
            run.module = hostBound && call.takesModule() ? HostNatives.eventModule0() : null;
        }
        boolean counted = counting;
        long start = counted ? System.nanoTime() : 0;
        byte[] answer = null;
        Throwable failure = null;
        guards.chainRunning = false;
        try {
            answer = call.transform(entry.transformer, run.module, run.loader, run.internalName,
                    run.classBeingRedefined, run.protectionDomain, run.current);
        } catch (Throwable t) {
            failure = t;
        } finally {
            guards.chainRunning = true;
        }
        if (failure != null) {
            if (counted) {
                entry.thrown.incrementAndGet();
            }
            // Folded per transformer: one that throws for every class is a
            // few lines, not one per class; statistics keep the full count.
            HookLog.sayRepeated(entry.failures, "quib: transformer " + entry.transformer.getClass().getName()
                    + " failed for class " + className + ": " + HookLog.withCauses(failure));
        } else if (answer != null && answer != run.current) {
            run.current = answer;
            if (counted) {
                entry.changed.incrementAndGet();
            }
        }
        if (counted) {
            entry.nanos.addAndGet(System.nanoTime() - start);
        }
    }
}
