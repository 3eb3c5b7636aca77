package com.orx.bramel.quib.injector;

import com.orx.bramel.quib.logging.NativeFileLoggingImpl;

import java.io.File;
import java.lang.instrument.Instrumentation;
import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.util.jar.Attributes;
import java.util.jar.JarFile;
import java.util.jar.Manifest;

/**
 * Starts Java agent jars as the JDK's -javaagent does (premain) or as an
 * attach does (agentmain), with the default hook's Instrumentation: the
 * transformers they add run behind the native filters. Each jar's manifest is
 * honoured: Boot-Class-Path, the three Can- attributes (through a view of the
 * Instrumentation that supports what the manifest asks for), and the class to
 * call. A jar that cannot be started is said in one line, and the JVM runs
 * on without it, where the JDK would stop the JVM.
 */
final class AgentStarter {
    private AgentStarter() {
    }

    /** Starts each "jar[=options]" in turn. */
    static void start(Object instrumentation, String[] agents, boolean attach) {
        for (String agent : agents) {
            try {
                startOne((QuibInstrumentation) instrumentation, agent, attach);
            } catch (AgentFailure failure) {
                NativeFileLoggingImpl.log("quib: the agent jar " + failure.jar + " " + failure.getMessage()
                        + "; the JVM runs without it");
            }
        }
    }

    /** Why an agent cannot start, in words that follow the jar's name. */
    private static final class AgentFailure extends Exception {
        private static final long serialVersionUID = 1L;
        final String jar;

        AgentFailure(String jar, String message) {
            super(message);
            this.jar = jar;
        }
    }

    private static void startOne(QuibInstrumentation inst, String agent, boolean attach) throws AgentFailure {
        int equals = agent.indexOf('=');
        String path = equals < 0 ? agent : agent.substring(0, equals);
        String options = equals < 0 ? null : agent.substring(equals + 1);
        JarFile jar;
        Attributes attributes;
        try {
            jar = new JarFile(path);
            Manifest manifest = jar.getManifest();
            attributes = manifest == null ? new Attributes() : manifest.getMainAttributes();
        } catch (Exception e) {
            throw new AgentFailure(path, "cannot be read: " + e);
        }
        String entry = attach ? "Agent-Class" : "Premain-Class";
        String method = attach ? "agentmain" : "premain";
        String className = attributes.getValue(entry);
        if (className == null || className.trim().isEmpty()) {
            throw new AgentFailure(path, "has no " + entry + " in its manifest");
        }
        className = className.trim();
        appendBootClassPath(inst, path, attributes.getValue("Boot-Class-Path"));
        Instrumentation view = inst.narrowedTo(isTrue(attributes, "Can-Redefine-Classes"),
                isTrue(attributes, "Can-Retransform-Classes"), isTrue(attributes, "Can-Set-Native-Method-Prefix"));
        inst.appendToSystemClassLoaderSearch(jar);
        Class<?> agentClass;
        try {
            agentClass = ClassLoader.getSystemClassLoader().loadClass(className);
        } catch (Throwable t) {
            throw new AgentFailure(path, "names " + entry + " " + className + ", which cannot be loaded: " + t);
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
                throw new AgentFailure(path, "names " + entry + " " + className + ", which has no " + method
                        + "(String, Instrumentation) or " + method + "(String)");
            }
        }
        if (!Modifier.isPublic(entryPoint.getModifiers()) || !Modifier.isStatic(entryPoint.getModifiers())) {
            throw new AgentFailure(path, "names " + entry + " " + className + ", whose " + method
                    + " is not public and static");
        }
        if (!Modifier.isPublic(agentClass.getModifiers()) && !agentClass.getModule().isNamed()) {
            entryPoint.setAccessible(true);
        }
        try {
            if (withInstrumentation) {
                entryPoint.invoke(null, options, view);
            } else {
                entryPoint.invoke(null, options);
            }
        } catch (InvocationTargetException e) {
            throw new AgentFailure(path, "failed: " + className + "." + method + " threw " + e.getCause());
        } catch (Throwable t) {
            throw new AgentFailure(path, "failed: " + className + "." + method + " cannot be called: " + t);
        }
    }

    private static boolean isTrue(Attributes attributes, String name) {
        String value = attributes.getValue(name);
        return value != null && value.trim().equalsIgnoreCase("true");
    }

    // The jars of Boot-Class-Path (relative to the agent jar), on the boot
    // class path; in the live phase JVMTI takes jar files only.
    private static void appendBootClassPath(QuibInstrumentation inst, String path, String bootClassPath)
            throws AgentFailure {
        if (bootClassPath == null) {
            return;
        }
        File directory = new File(path).getAbsoluteFile().getParentFile();
        for (String entry : bootClassPath.trim().split("\\s+")) {
            if (entry.isEmpty()) {
                continue;
            }
            File file = new File(entry);
            if (!file.isAbsolute()) {
                file = new File(directory, entry);
            }
            try {
                inst.appendToBootstrapClassLoaderSearch(new JarFile(file));
            } catch (Exception e) {
                NativeFileLoggingImpl.log("quib: the Boot-Class-Path entry " + entry + " of the agent jar " + path
                        + " is not a jar that can be read (" + e + "); it is left out");
            }
        }
    }
}
