package testagents;

import java.lang.instrument.ClassFileTransformer;
import java.lang.instrument.Instrumentation;

/**
 * A plain -javaagent that adds the transformer named by its argument, so that
 * a transformer can be run the JDK's own way beside running it under quib.
 */
public class TransformerAgent {
    public static void premain(String args, Instrumentation inst) throws Exception {
        inst.addTransformer((ClassFileTransformer) Class.forName(args).getConstructor().newInstance());
    }
}
