package com.orx.bramel.quib.injector;

import com.orx.bramel.quib.logging.NativeFileLoggingImpl;

import java.util.concurrent.atomic.AtomicLong;

/**
 * quib's own lines from the Java side, written as the engine writes its own:
 * control characters quoted (a line never breaks or moves the terminal's
 * cursor), a failure that repeats folded (the first whole, then the count at
 * 10, 100, 1000 and so on), and a throwable named with its causes down to the
 * root.
 */
final class HookLog {
    /** At most this many causes are named after the throwable. */
    private static final int CAUSES_NAMED = 8;

    private HookLog() {
    }

    /** Writes one line through the native file log. */
    static void say(String line) {
        NativeFileLoggingImpl.log(quote(line));
    }

    /**
     * Counts one more of a failure that may repeat (count is its counter) and
     * writes line for the first, and as "N times: line" at each power of ten.
     */
    static void sayRepeated(AtomicLong count, String line) {
        long n = count.incrementAndGet();
        if (n == 1) {
            say(line);
            return;
        }
        long power = 10;
        while (power < n && power <= Long.MAX_VALUE / 10) {
            power *= 10;
        }
        if (power == n && line.startsWith("quib: ")) {
            say("quib: " + n + " times: " + line.substring("quib: ".length()));
        } else if (power == n) {
            say(n + " times: " + line);
        }
    }

    /** CR, LF and tab as \r, \n and \t, other characters below 0x20 and 0x7F as \xHH. */
    static String quote(String text) {
        StringBuilder quoted = null;
        for (int i = 0; i < text.length(); i++) {
            char c = text.charAt(i);
            String escape = c == '\n' ? "\\n" : c == '\r' ? "\\r" : c == '\t' ? "\\t"
                    : (c < 0x20 || c == 0x7F) ? String.format("\\x%02X", (int) c) : null;
            if (escape != null && quoted == null) {
                quoted = new StringBuilder(text.length() + 8).append(text, 0, i);
            }
            if (quoted != null) {
                if (escape != null) {
                    quoted.append(escape);
                } else {
                    quoted.append(c);
                }
            }
        }
        return quoted == null ? text : quoted.toString();
    }

    /** The throwable and its causes, each named, down to the root. */
    static String withCauses(Throwable t) {
        StringBuilder text = new StringBuilder(String.valueOf(t));
        int depth = 0;
        Throwable previous = t;
        for (Throwable cause = t.getCause(); cause != null && cause != previous; cause = cause.getCause()) {
            if (depth++ == CAUSES_NAMED) {
                text.append(", ...");
                break;
            }
            text.append(", caused by ").append(cause);
            previous = cause;
        }
        return text.toString();
    }
}
