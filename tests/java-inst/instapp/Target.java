package instapp;

public class Target {
    public static String text() {
        return "ORIGINAL";
    }
}
