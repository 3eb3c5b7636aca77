package testagents;

/** A -javaagent whose premain throws. */
public class ThrowingAgent {
    public static void premain(String args) {
        throw new IllegalStateException("no start today");
    }
}
