package qapp.gen;

/** The template of the classes that the stress test generates. */
public class T0000 {
    public static int value() {
        return 42;
    }
}
