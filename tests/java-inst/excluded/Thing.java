package excluded;

public class Thing {
    public static String text() {
        return "ORIGINAL";
    }
}
