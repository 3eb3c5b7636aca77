package edgeapp;

/** A class that Main loads after premain. */
public class Other {
    static String text() {
        return "other loaded";
    }
}
