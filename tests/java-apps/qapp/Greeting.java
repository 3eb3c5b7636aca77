package qapp;

public class Greeting {
    public static String text() {
        return "ORIGINAL";
    }
}
