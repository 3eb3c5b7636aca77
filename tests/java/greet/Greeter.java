package greet;

/** A class whose behaviour a test transformer changes. */
public class Greeter {
    public static String greet() {
        return "ORIGINAL";
    }
}
