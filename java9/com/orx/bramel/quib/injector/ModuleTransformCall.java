package com.orx.bramel.quib.injector;

import java.lang.instrument.ClassFileTransformer;
import java.lang.instrument.IllegalClassFormatException;
import java.security.ProtectionDomain;

/** What the chain does on Java 9 and later: the call with the class's module, agents' Instrumentation and start. */
final class ModuleTransformCall extends TransformCall {
    static {
        moduleCall = new ModuleTransformCall();
    }

    private ModuleTransformCall() {
    }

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

    @Override
    Object createInstrumentation(AgentRecord record) {
        return new QuibInstrumentation(record);
    }

    @Override
    int[] startAgents(TransformerChain chain, String[] agents, boolean attach, boolean strict) {
        return AgentStarter.start(chain, agents, attach, strict);
    }
}
