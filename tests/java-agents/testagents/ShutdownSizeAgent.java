package testagents;

import java.lang.instrument.Instrumentation;

/**
 * Keeps its Instrumentation and sizes an object from a shutdown hook, while
 * the JVM shuts down: prints whether the size is positive or what the call
 * threw.
 */
public class ShutdownSizeAgent {
    public static void premain(String args, final Instrumentation inst) {
        Runtime.getRuntime().addShutdownHook(new Thread() {
            @Override
            public void run() {
                String answer;
                try {
                    answer = "size > 0: " + (inst.getObjectSize(new long[16]) > 0);
                } catch (Throwable t) {
                    answer = "threw " + t;
                }
                System.out.println("shutdown hook: " + answer);
            }
        });
    }
}
