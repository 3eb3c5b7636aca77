package testagents;

import java.lang.instrument.ClassFileTransformer;
import java.lang.instrument.Instrumentation;
import java.nio.charset.StandardCharsets;
import java.security.ProtectionDomain;
import java.util.Arrays;
import java.util.List;

/**
 * One agent of several (the same jar given twice or more, each time with
 * options "name:action,action..."): it adds a transformer that cannot
 * retransform and one that can, which print "name saw class" and "name+ saw
 * class" for the classes of package peerapp. Actions: "load" has its first
 * transformer load peerapp.LoadedInside when peerapp.Trigger passes it;
 * "meddle" tries to remove, and to set a native method prefix on, the first
 * agent's transformer; "twice" adds one more transformer as both kinds and
 * removes it once; "change" has its retransformable transformer change the
 * text of peerapp.Trigger; "throw" has premain throw after adding its
 * transformers.
 */
public class PeerAgent {
    private static volatile ClassFileTransformer firstAgents;

    public static void premain(String args, Instrumentation inst) {
        String name = args.substring(0, args.indexOf(':'));
        List<String> actions = Arrays.asList(args.substring(args.indexOf(':') + 1).split(","));
        ClassFileTransformer plain = new Watcher(name, actions.contains("load"), false);
        inst.addTransformer(plain, false);
        inst.addTransformer(new Watcher(name + "+", false, actions.contains("change")), true);
        if (actions.contains("twice")) {
            ClassFileTransformer both = new Watcher(name + " twice", false, false);
            inst.addTransformer(both, false);
            inst.addTransformer(both, true);
            System.out.println(name + " removes its transformer added twice: " + inst.removeTransformer(both));
        }
        if (firstAgents == null) {
            firstAgents = plain;
        } else if (actions.contains("meddle")) {
            System.out.println(name + " removes another agent's transformer: " + inst.removeTransformer(firstAgents));
            try {
                inst.setNativeMethodPrefix(firstAgents, "meddled_");
                System.out.println(name + " sets a prefix on another agent's transformer: ok");
            } catch (RuntimeException e) {
                System.out.println(name + " sets a prefix on another agent's transformer: " + e.getClass().getName());
            }
        }
        if (actions.contains("throw")) {
            throw new IllegalStateException(name + " does not start");
        }
    }

    static final class Watcher implements ClassFileTransformer {
        private final String name;
        private final boolean load;
        private final boolean change;

        Watcher(String name, boolean load, boolean change) {
            this.name = name;
            this.load = load;
            this.change = change;
        }

        @Override
        public byte[] transform(ClassLoader loader, String className, Class<?> redefined, ProtectionDomain domain,
                byte[] bytes) {
            if (className != null && className.startsWith("peerapp/")) {
                System.out.println(name + " saw " + className);
                if (load && className.equals("peerapp/Trigger")) {
                    try {
                        Class.forName("peerapp.LoadedInside", false, loader);
                    } catch (ClassNotFoundException e) {
                        System.out.println(name + " cannot load peerapp.LoadedInside");
                    }
                }
                if (change && className.equals("peerapp/Trigger")) {
                    String text = new String(bytes, StandardCharsets.ISO_8859_1);
                    return text.replace("ORIGINAL", "CHANGED!").getBytes(StandardCharsets.ISO_8859_1);
                }
            }
            return null;
        }
    }
}
