package demoapp;

import java.util.List;
import java.util.stream.Collectors;
import java.util.stream.IntStream;

final class Primes {
    private Primes() {
    }

    static List<Integer> below(int limit) {
        return IntStream.range(2, limit).filter(Primes::isPrime).boxed().collect(Collectors.toList());
    }

    static boolean isPrime(int n) {
        return IntStream.rangeClosed(2, (int) Math.sqrt(n)).noneMatch(d -> divides(d, n));
    }

    static boolean divides(int d, int n) {
        return n % d == 0;
    }
}
