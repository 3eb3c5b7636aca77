package testagents;

import java.lang.instrument.ClassFileTransformer;
import java.lang.instrument.Instrumentation;
import java.security.ProtectionDomain;

/**
 * An agent for attaching (agentmain): changes "ORIGINAL" into "ATTACHED" in
 * the classes of package attachapp, and retransforms those already loaded.
 */
public class AttachAgent {
    public static void agentmain(String args, Instrumentation inst) throws Exception {
        inst.addTransformer(new ClassFileTransformer() {
            @Override
            public byte[] transform(ClassLoader loader, String className, Class<?> redefined,
                    ProtectionDomain domain, byte[] bytes) {
                if (className == null || !className.startsWith("attachapp/")) {
                    return null;
                }
                try {
                    String text = new String(bytes, "ISO-8859-1");
                    return text.contains("ORIGINAL") ? text.replace("ORIGINAL", "ATTACHED").getBytes("ISO-8859-1")
                            : null;
                } catch (Exception e) {
                    return null;
                }
            }
        }, true);
        for (Class<?> loaded : inst.getAllLoadedClasses()) {
            if (loaded.getName().startsWith("attachapp.")) {
                inst.retransformClasses(loaded);
            }
        }
        System.out.println("agentmain " + args);
    }
}
