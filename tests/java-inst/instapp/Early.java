package instapp;

public class Early {
    public static String text() {
        return "EEEEEEEE";
    }
}
