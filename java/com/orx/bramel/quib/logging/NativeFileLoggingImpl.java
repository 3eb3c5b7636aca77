package com.orx.bramel.quib.logging;

/**
 * A log file written by the quib engine's native code. The engine binds the
 * four natives when it loads this class through its hook class loader. The
 * static methods are the API the agent's Java side uses; until the natives
 * are bound (or when they cannot be), entries go to standard error.
 */
public class NativeFileLoggingImpl {
    private static final NativeFileLoggingImpl INSTANCE = new NativeFileLoggingImpl();

    native void openLogFile0(String logFileName, boolean append);

    native void writeLogEntry0(String logEntry);

    native void closeLogFile0();

    native void test0();

    /** Whether the natives are bound. */
    public static boolean isAvailable() {
        try {
            INSTANCE.test0();
            return true;
        } catch (UnsatisfiedLinkError e) {
            return false;
        }
    }

    /** Opens (append) or truncates (no append) the native log file. */
    public static void open(String logFileName, boolean append) {
        try {
            INSTANCE.openLogFile0(logFileName, append);
        } catch (UnsatisfiedLinkError e) {
            System.err.println("Native log not available: " + logFileName);
        }
    }

    /** Writes one entry as a line: to the open log file, else standard error. */
    public static void log(String entry) {
        try {
            INSTANCE.writeLogEntry0(entry);
        } catch (UnsatisfiedLinkError e) {
            System.err.println(entry);
        }
    }

    /** Closes the native log file; later entries go to standard error. */
    public static void close() {
        try {
            INSTANCE.closeLogFile0();
        } catch (UnsatisfiedLinkError e) {
            // Nothing is open.
        }
    }
}
