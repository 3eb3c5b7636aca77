package com.orx.bramel.quib.injector;

import java.util.jar.Attributes;
import java.util.jar.JarFile;
import java.util.jar.Manifest;

/**
 * One Java agent jar as its line names it ("jar[=options]"), with what its
 * manifest says: the class to call and the capabilities it asks for. The jar is closed once its
 * manifest is read.
 */
final class AgentJar {
    /** Why an agent did not start; the numbers are what the hook answers the engine for each jar. */
    static final int STARTED = 0;
    static final int UNREADABLE = 1;
    static final int NO_AGENT_CLASS = 2;
    static final int FAILED = 3;

    /** Why an agent cannot start, in words that follow the jar's name, and the outcome it gives. */
    static final class Failure extends Exception {
        private static final long serialVersionUID = 1L;
        final int outcome;

        Failure(int outcome, String message) {
            this(outcome, message, null);
        }

        /** With the throwable that the JDK's agent would print (cause), where there is one. */
        Failure(int outcome, String message, Throwable cause) {
            super(message, cause);
            this.outcome = outcome;
        }
    }

    final String path;
    final String options;
    private final Attributes attributes;

    private AgentJar(String path, String options, Attributes attributes) {
        this.path = path;
        this.options = options;
        this.attributes = attributes;
    }

    /** The jar of "jar[=options]", its manifest read. */
    static AgentJar read(String agent) throws Failure {
        int equals = agent.indexOf('=');
        String path = equals < 0 ? agent : agent.substring(0, equals);
        String options = equals < 0 ? null : agent.substring(equals + 1);
        try (JarFile jar = new JarFile(path)) {
            Manifest manifest = jar.getManifest();
            return new AgentJar(path, options, manifest == null ? new Attributes() : manifest.getMainAttributes());
        } catch (Exception e) {
            throw new Failure(UNREADABLE, "cannot be read: " + e);
        }
    }

    /** The class whose premain (agentmain on an attach) is called. */
    String agentClass(boolean attach) throws Failure {
        String entry = entryAttribute(attach);
        String className = attributes.getValue(entry);
        if (className == null || className.trim().isEmpty()) {
            throw new Failure(NO_AGENT_CLASS, "has no " + entry + " in its manifest");
        }
        return className.trim();
    }

    static String entryAttribute(boolean attach) {
        return attach ? "Agent-Class" : "Premain-Class";
    }

    /** Whether the manifest says true for that attribute. */
    boolean asks(String attribute) {
        String value = attributes.getValue(attribute);
        return value != null && value.trim().equalsIgnoreCase("true");
    }
}
