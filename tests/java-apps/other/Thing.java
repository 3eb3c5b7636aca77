package other;

/** A class in a package that the tests' filters exclude. */
public class Thing {
    public static String text() {
        return "ORIGINAL";
    }
}
