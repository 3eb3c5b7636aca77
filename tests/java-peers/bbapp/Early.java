package bbapp;

public class Early {
    public static String text() {
        return "ORIGINAL";
    }
}
