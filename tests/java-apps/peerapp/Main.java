package peerapp;

import java.io.ByteArrayOutputStream;
import java.io.PrintStream;
import java.lang.instrument.Instrumentation;
import java.util.Properties;

/**
 * Loads a class that the agents watch and runs a lambda, then uses the
 * system properties as plain programs do, and says whether any of them is an
 * Instrumentation.
 */
public class Main {
    public static void main(String[] args) throws Exception {
        System.out.println("trigger " + new Trigger().text());
        // A lambda: its class is hidden, and reaches no agent, under -javaagent as under quib.
        Runnable lambda = () -> System.out.println("lambda ran");
        lambda.run();
        Properties properties = System.getProperties();
        properties.store(new ByteArrayOutputStream(), null);
        properties.list(new PrintStream(new ByteArrayOutputStream()));
        boolean published = false;
        for (Object value : properties.values()) {
            published |= value instanceof Instrumentation;
        }
        System.out.println("properties stored and listed; an Instrumentation among them: " + published);
        System.out.println("end");
    }
}
