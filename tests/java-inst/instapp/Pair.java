package instapp;

public class Pair {
    public static String text() {
        return "AAAAAAAA CCCCCCCC";
    }
}
