package testagents;

import java.lang.instrument.Instrumentation;

/**
 * A -javaagent that only retransforms: it leaves its Instrumentation in the
 * system property object "test.inst" for the application to use later.
 */
public class RetransformAgent {
    public static void premain(String args, Instrumentation inst) {
        System.getProperties().put("test.inst", inst);
    }
}
