package demoapp;

import java.util.List;
import java.util.Map;
import java.util.function.Function;
import java.util.stream.Collectors;
import java.util.stream.IntStream;

/**
 * A small application, instrumented by the quib demo while its classes load.
 * With --wait it runs once, waits for a line on its standard input (the time
 * to attach quib), and runs again.
 */
public class Main {
    public static void main(String[] args) throws java.io.IOException {
        run();
        if (args.length > 0 && args[0].equals("--wait")) {
            System.out.println("(process " + ProcessHandle.current().pid() + " waiting for a line)");
            System.out.flush();
            new java.io.BufferedReader(new java.io.InputStreamReader(System.in)).readLine();
            run();
        }
    }

    private static void run() {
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
