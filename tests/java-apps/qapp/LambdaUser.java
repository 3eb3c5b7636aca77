package qapp;

import java.util.function.Supplier;
import java.util.stream.Stream;

/** A class whose pool holds the entries that lambdas need. */
public class LambdaUser {
    public static String text() {
        Supplier<String> original = () -> "ORIGINAL";
        return Stream.of(original).map(Supplier::get).findFirst().orElse("none");
    }
}
