package boothelper;

/** A class that only a Boot-Class-Path jar holds. */
public class Helper {
    public static String hello() {
        return "hello from the boot class path";
    }
}
