package testagents;

import java.lang.instrument.Instrumentation;

/** An agent for attaching whose agentmain throws. */
public class ThrowingAttachAgent {
    public static void agentmain(String args, Instrumentation inst) {
        throw new IllegalStateException("no attach today");
    }
}
