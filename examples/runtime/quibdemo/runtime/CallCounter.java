package quibdemo.runtime;

import java.util.Comparator;
import java.util.Map;
import java.util.concurrent.ConcurrentHashMap;
import java.util.concurrent.atomic.LongAdder;

/**
 * Counts the calls that instrumented methods announce, and prints the
 * most-called ones when the JVM exits. It lies on the boot class path, so
 * that classes of every loader can call it.
 */
public final class CallCounter {
    private static final Map<String, LongAdder> CALLS = new ConcurrentHashMap<>();

    static {
        Runtime.getRuntime().addShutdownHook(new Thread(CallCounter::printTable));
    }

    private CallCounter() {
    }

    public static void hit(String method) {
        CALLS.computeIfAbsent(method, m -> new LongAdder()).increment();
    }

    private static void printTable() {
        System.out.println();
        System.out.println("Most-called methods (counted by quib):");
        System.out.println("     calls  method");
        CALLS.entrySet().stream()
                .sorted(Comparator.comparingLong((Map.Entry<String, LongAdder> e) -> e.getValue().sum()).reversed()
                        .thenComparing(Map.Entry::getKey))
                .limit(10)
                .forEach(e -> System.out.printf("%10d  %s%n", e.getValue().sum(), e.getKey()));
    }
}
