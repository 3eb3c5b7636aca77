package app;

class Text {
    static String value() {
        return "ORIGINAL";
    }
}
