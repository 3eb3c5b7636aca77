package demoapp;

import java.util.List;
import java.util.Map;
import java.util.function.Function;
import java.util.stream.Collectors;
import java.util.stream.IntStream;

/** A small application, instrumented by the quib demo while its classes load. */
public class Main {
    public static void main(String[] args) {
        List<Integer> primes = Primes.below(200);
        System.out.println("Primes below 200: " + primes.size() + ", the largest " + primes.get(primes.size() - 1));

        Map<String, Long> words = WordCount.count(WordCount.TEXT);
        List<Map.Entry<String, Long>> top = words.entrySet().stream()
                .sorted(Map.Entry.<String, Long>comparingByValue().reversed().thenComparing(Map.Entry.comparingByKey()))
                .limit(3)
                .collect(Collectors.toList());
        System.out.println("Most frequent words: " + top);

        Function<Integer, Long> fib = Fibonacci::of;
        System.out.println("Fibonacci(30) = " + fib.apply(30));

        Shape[] shapes = {new Shape.Circle(1.5), new Shape.Square(2.0), new Shape.Circle(0.5)};
        double area = IntStream.range(0, shapes.length).mapToDouble(i -> shapes[i].area()).sum();
        System.out.printf("Total area of %d shapes: %.2f%n", shapes.length, area);
    }
}
