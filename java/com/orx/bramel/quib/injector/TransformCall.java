package com.orx.bramel.quib.injector;

import java.lang.instrument.ClassFileTransformer;
import java.lang.instrument.IllegalClassFormatException;
import java.security.ProtectionDomain;

/**
 * What the chain does differently on Java 9 and later, where classes have
 * modules: the call of a transformer (the form with the class's module, which
 * falls back to the five-argument form by itself), an agent's
 * Instrumentation (which names modules) and the start of agent jars. On
 * Java 8 the five-argument call alone.
 *
 * <p>The Java 9 form is a class compiled apart, which sets
 * {@link #moduleCall} when it initialises: no reflection creates it (JDK 18
 * and later run reflection through method handles, which costs a JVM's
 * start-up milliseconds on each first call).
 */
class TransformCall {
    /** The Java 9 form, set by its class's initialisation. */
    static volatile TransformCall moduleCall;

    /** The call for this JVM. */
    static TransformCall create(ClassLoader loader) {
        try {
            Class.forName("java.lang.Module");
            Class.forName("com.orx.bramel.quib.injector.ModuleTransformCall", true, loader);
        } catch (Throwable t) {
            // Java 8
        }
        TransformCall call = moduleCall;
        return call != null ? call : new TransformCall();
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

    /** The Instrumentation of one agent's record; null on Java 8. */
    Object createInstrumentation(AgentRecord record) {
        return null;
    }

    /**
     * Starts agent jars ("jar[=options]" each) into chain; what became of
     * each (0 started, else why not). Strict: the first failure ends the
     * start, said as the JDK's agent says it. Null on Java 8, where none can
     * start.
     */
    int[] startAgents(TransformerChain chain, String[] agents, boolean attach, boolean strict) {
        return null;
    }
}
