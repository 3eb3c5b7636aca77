package demoapp;

import java.util.HashMap;
import java.util.Map;

final class Fibonacci {
    private static final Map<Integer, Long> KNOWN = new HashMap<>();

    private Fibonacci() {
    }

    static long of(int n) {
        if (n < 2) {
            return n;
        }
        Long known = KNOWN.get(n);
        if (known != null) {
            return known;
        }
        long value = of(n - 1) + of(n - 2);
        KNOWN.put(n, value);
        return value;
    }
}
