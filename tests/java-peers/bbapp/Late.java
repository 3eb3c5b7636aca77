package bbapp;

public class Late {
    public static String text() {
        return "ORIGINAL";
    }
}
