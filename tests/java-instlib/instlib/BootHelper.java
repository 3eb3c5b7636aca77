package instlib;

/** A class found only in instlib.jar, which instrumented code calls. */
public class BootHelper {
    private static int hits;

    public static synchronized void hit() {
        hits++;
    }

    public static synchronized int hits() {
        return hits;
    }
}
