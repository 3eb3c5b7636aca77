package qapp;

import java.util.List;

/**
 * A Java application run under the JVMTI host in the tests. The mode is the
 * first argument: "basic" (a changed constant shows the class was
 * transformed), "lambda" (a class with lambdas), "hostile".
 */
public class Main {
    public static void main(String[] args) throws Exception {
        String mode = args.length > 0 ? args[0] : "basic";
        if (mode.equals("basic")) {
            System.out.println("greeting " + Greeting.text());
            System.out.println("other " + other.Thing.text());
            printOffered();
        } else if (mode.equals("lambda")) {
            System.out.println("lambda " + LambdaUser.text());
            printOffered();
        } else if (mode.equals("hostile")) {
            System.exit(Hostile.run());
        }
        System.out.println("end");
    }

    // The class names that the recording transformer was offered.
    @SuppressWarnings("unchecked")
    static void printOffered() {
        Object offered = System.getProperties().get("quib.offered");
        if (offered == null) {
            System.out.println("offered: none");
            return;
        }
        synchronized (offered) {
            for (String name : (List<String>) offered) {
                System.out.println("offered " + name);
            }
        }
    }
}
