package instapp;

public class Retransformed {
    public static String text() {
        return "ORIGINAL";
    }
}
