package com.orx.bramel.quib.injector;

import java.lang.instrument.Instrumentation;
import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;

/**
 * Starts Java agent jars as the JDK's -javaagent does (premain) or as an
 * attach does (agentmain). Each jar becomes an agent of its own in the
 * chain, with an Instrumentation that supports what its manifest asks for
 * (the host has put its Boot-Class-Path on the boot class path before any
 * Java ran, or before the attach's agents start). A jar that cannot be started is said in
 * one line, with the cause, and the JVM runs on without it, where the JDK
 * would stop the JVM; an agent whose premain fails is taken out whole, with
 * the transformers it added meanwhile. The next jars still start.
 */
final class AgentStarter {
    private AgentStarter() {
    }

    /**
     * Starts each "jar[=options]" in turn; what became of each (an outcome of
     * AgentJar). Strict (agentFailure=exit, at start-up): the first agent
     * that cannot start is said as the JDK's agent says it (the exception's
     * stack trace, where there is one) and the rest are not tried; the engine
     * then stops the JVM as the JDK does.
     */
    static int[] start(TransformerChain chain, String[] agents, boolean attach, boolean strict) {
        int[] outcomes = new int[agents.length];
        for (int i = 0; i < agents.length; i++) {
            String agent = agents[i];
            AgentJar.Failure failed;
            try {
                startOne(chain, agent, attach);
                outcomes[i] = AgentJar.STARTED;
                continue;
            } catch (AgentJar.Failure failure) {
                failed = failure;
            } catch (Throwable t) {
                failed = new AgentJar.Failure(AgentJar.FAILED, "failed: " + HookLog.withCauses(t), t);
            }
            outcomes[i] = failed.outcome;
            if (strict && failed.getCause() != null) {
                System.err.print("Exception in thread \"" + Thread.currentThread().getName() + "\" ");
                failed.getCause().printStackTrace();
            } else {
                say(agent, failed.getMessage());
            }
            if (strict) {
                break;
            }
        }
        return outcomes;
    }

    private static void say(String agent, String what) {
        int equals = agent.indexOf('=');
        HookLog.say("quib: the agent jar " + (equals < 0 ? agent : agent.substring(0, equals)) + " "
                + what + "; the JVM runs without it");
    }

    private static void startOne(TransformerChain chain, String agent, boolean attach) throws AgentJar.Failure {
        AgentJar jar = AgentJar.read(agent);
        String className = jar.agentClass(attach);
        String entry = AgentJar.entryAttribute(attach);
        String method = attach ? "agentmain" : "premain";
        // What the manifest asks for, of what the JVM granted.
        AgentRecord record = new AgentRecord(chain, jar.path, true,
                jar.asks("Can-Redefine-Classes") && HostNatives.hasCapability0(HostNatives.CAN_REDEFINE_CLASSES),
                jar.asks("Can-Retransform-Classes")
                        && HostNatives.hasCapability0(HostNatives.CAN_RETRANSFORM_CLASSES),
                jar.asks("Can-Set-Native-Method-Prefix")
                        && HostNatives.hasCapability0(HostNatives.CAN_SET_NATIVE_METHOD_PREFIX));
        try {
            HostNatives.appendToClassLoaderSearch0(jar.path, false);
        } catch (Throwable t) {
            throw new AgentJar.Failure(AgentJar.FAILED, "cannot be put on the system class path: " + HookLog.withCauses(t));
        }
        Class<?> agentClass;
        try {
            agentClass = ClassLoader.getSystemClassLoader().loadClass(className);
        } catch (Throwable t) {
            throw new AgentJar.Failure(AgentJar.FAILED, "names " + entry + " " + className
                    + ", which cannot be loaded: " + HookLog.withCauses(t), t);
        }
        Method entryPoint;
        boolean withInstrumentation = true;
        try {
            entryPoint = agentClass.getDeclaredMethod(method, String.class, Instrumentation.class);
        } catch (NoSuchMethodException e) {
            try {
                entryPoint = agentClass.getDeclaredMethod(method, String.class);
                withInstrumentation = false;
            } catch (NoSuchMethodException e2) {
                throw new AgentJar.Failure(AgentJar.FAILED, "names " + entry + " " + className + ", which has no "
                        + method + "(String, Instrumentation) or " + method + "(String)");
            }
        }
        if (!Modifier.isPublic(entryPoint.getModifiers()) || !Modifier.isStatic(entryPoint.getModifiers())) {
            throw new AgentJar.Failure(AgentJar.FAILED, "names " + entry + " " + className + ", whose " + method
                    + " is not public and static");
        }
        if (!Modifier.isPublic(agentClass.getModifiers()) && !agentClass.getModule().isNamed()) {
            entryPoint.setAccessible(true);
        }
        chain.add(record);
        try {
            if (withInstrumentation) {
                entryPoint.invoke(null, jar.options, new QuibInstrumentation(record));
            } else {
                entryPoint.invoke(null, jar.options);
            }
        } catch (Throwable t) {
            // Taken out whole: the line says the JVM runs without this agent.
            chain.remove(record);
            Throwable thrown = t instanceof InvocationTargetException && t.getCause() != null ? t.getCause() : t;
            throw new AgentJar.Failure(AgentJar.FAILED, "failed: " + className + "." + method + " threw "
                    + HookLog.withCauses(thrown), t);
        }
    }
}
