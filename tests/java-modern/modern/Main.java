package modern;

import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.function.Supplier;

/**
 * A program in today's Java, compiled as javac compiles by default: a lambda,
 * string concatenation (invokedynamic), a record, a switch on strings, and an
 * interface with a default method. With the argument "offered" it also lists
 * the classes of this package that a recording transformer was offered.
 */
public class Main {
    public static void main(String[] args) {
        Supplier<String> lambda = () -> "lambda";
        Point point = new Point(3, 4);
        String mode = args.length > 0 ? args[0] : "run";
        String word;
        switch (mode) {
            case "run":
                word = "ran";
                break;
            case "offered":
                word = "listed";
                break;
            default:
                word = "unknown";
        }
        System.out.println(lambda.get() + " " + point + " " + new Circle().describe() + " " + word);
        if (mode.equals("offered")) {
            printOffered();
        }
    }

    // The classes of this package that the recording transformer was offered.
    @SuppressWarnings("unchecked")
    static void printOffered() {
        Object offered = System.getProperties().get("quib.offered");
        List<String> names = new ArrayList<>();
        if (offered != null) {
            synchronized (offered) {
                for (String name : (List<String>) offered) {
                    if (name.startsWith("modern/")) {
                        names.add(name);
                    }
                }
            }
        }
        Collections.sort(names);
        for (String name : names) {
            System.out.println("offered " + name);
        }
    }
}
