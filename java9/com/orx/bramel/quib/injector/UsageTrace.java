package com.orx.bramel.quib.injector;

import java.security.AccessController;
import java.security.CodeSource;
import java.security.PrivilegedAction;
import java.util.List;
import java.util.stream.Collectors;

/**
 * The JDK's trace of Instrumentation calls: with
 * {@code -Djdk.instrument.traceUsage} (empty or true), on a JDK that knows
 * the property (21 and later), each call is written to standard output with
 * its caller and the caller's stack, as the JDK's own Instrumentation writes
 * it.
 */
final class UsageTrace {
    private static final boolean ON = traceAsked();

    private UsageTrace() {
    }

    private static boolean traceAsked() {
        try {
            if (Runtime.version().major() < 21) {
                return false;
            }
            String value = System.getProperty("jdk.instrument.traceUsage");
            return value != null && (value.isEmpty() || Boolean.parseBoolean(value));
        } catch (SecurityException e) {
            return false;
        }
    }

    static void trace(String method) {
        if (ON) {
            write(method);
        }
    }

    private static void write(String method) {
        // Privileged: under a SecurityManager the caller's own frames need
        // not allow the stack walk (quib's classes hold every permission).
        List<StackWalker.StackFrame> frames = AccessController.doPrivileged(
                (PrivilegedAction<List<StackWalker.StackFrame>>) () -> StackWalker
                        .getInstance(StackWalker.Option.RETAIN_CLASS_REFERENCE)
                        .walk(stream -> stream.dropWhile(frame -> frame.getDeclaringClass() == UsageTrace.class
                                || frame.getDeclaringClass() == AccessController.class
                                || frame.getDeclaringClass() == QuibInstrumentation.class)
                                .collect(Collectors.toList())));
        if (frames.isEmpty()) {
            return;
        }
        Class<?> caller = frames.get(0).getDeclaringClass();
        StringBuilder text = new StringBuilder("java.lang.instrument.Instrumentation.").append(method)
                .append(" has been called by ").append(caller.getName());
        String source = AccessController.doPrivileged((PrivilegedAction<String>) () -> sourceOf(caller));
        if (source != null) {
            text.append(" (").append(source).append(')');
        }
        text.append(System.lineSeparator());
        for (StackWalker.StackFrame frame : frames) {
            text.append("\tat ").append(frame).append(System.lineSeparator());
        }
        System.out.print(text);
        System.out.flush();
    }

    // Where the caller comes from: its named module, else its code source.
    private static String sourceOf(Class<?> caller) {
        if (caller.getModule().isNamed()) {
            return caller.getModule().getName();
        }
        CodeSource codeSource = caller.getProtectionDomain().getCodeSource();
        return codeSource != null && codeSource.getLocation() != null ? codeSource.getLocation().toString() : null;
    }
}
