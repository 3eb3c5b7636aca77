package instapp;

import java.io.ByteArrayOutputStream;
import java.io.InputStream;
import java.lang.instrument.ClassDefinition;
import java.lang.instrument.ClassFileTransformer;
import java.lang.instrument.Instrumentation;
import java.net.URL;
import java.net.URLClassLoader;
import java.security.ProtectionDomain;
import java.util.Arrays;
import java.util.Collections;
import java.util.Map;
import java.util.Set;
import java.util.concurrent.Callable;
import java.util.jar.JarFile;

/**
 * Calls every Instrumentation method, well and badly, and prints one line per
 * call: its answer or the class of what it threw. Run with the same agent
 * jar (whose premain leaves its Instrumentation in the system property
 * object "test.inst") under the JDK's own -javaagent and under quib, the two
 * outputs must be the same. Modes: "battery", "contract", "nocaps", "excluded". The jar of
 * package instlib is named by the system property instlib.jar.
 */
public class Main {
    static Instrumentation inst;

    public static void main(String[] args) throws Exception {
        Object found = System.getProperties().get("test.inst");
        if (found == null) {
            System.out.println("no instrumentation");
            return;
        }
        inst = (Instrumentation) found;
        switch (args[0]) {
            case "battery":
                battery();
                break;
            case "contract":
                contract();
                break;
            case "nocaps":
                noCapabilities();
                break;
            case "excluded":
                excluded();
                break;
            case "helper":
                helper();
                break;
            case "jdk":
                jdkClasses();
                break;
            default:
                System.out.println("unknown mode");
        }
        System.out.println("end");
    }

    static void check(String what, Callable<Object> call) {
        Object answer;
        try {
            answer = call.call();
        } catch (Throwable t) {
            answer = t;  // its class and message, which must be the JDK's
        }
        // Identity hashes (of unnamed modules) differ between runs.
        System.out.println(what + ": " + String.valueOf(answer).replaceAll("@[0-9a-f]+", "@..."));
    }

    static byte[] classFile(Class<?> type) throws Exception {
        try (InputStream in = type.getResourceAsStream(type.getSimpleName() + ".class")) {
            ByteArrayOutputStream out = new ByteArrayOutputStream();
            in.transferTo(out);
            return out.toByteArray();
        }
    }

    static void battery() throws Exception {
        check("isRetransformClassesSupported", () -> inst.isRetransformClassesSupported());
        check("isRedefineClassesSupported", () -> inst.isRedefineClassesSupported());
        check("isNativeMethodPrefixSupported", () -> inst.isNativeMethodPrefixSupported());
        check("addTransformer(null)", () -> {
            inst.addTransformer(null);
            return "ok";
        });
        check("removeTransformer(null)", () -> inst.removeTransformer(null));
        check("removeTransformer(unknown)", () -> inst.removeTransformer(new Replacing("X", "Y", false)));

        // One transformer of each kind over the same class, then a
        // retransformation: both changes stay, only the retransformable one runs again.
        Replacing keeps = new Replacing("AAAAAAAA", "BBBBBBBB", false);
        Replacing again = new Replacing("CCCCCCCC", "DDDDDDDD", true);
        inst.addTransformer(keeps, false);
        inst.addTransformer(again, true);
        System.out.println("pair " + Pair.text());
        check("retransformClasses(Pair)", () -> {
            inst.retransformClasses(Pair.class);
            return "ok";
        });
        System.out.println("pair " + Pair.text() + " calls " + keeps.calls + " " + again.calls);

        // A class already loaded and running: its next call counts.
        System.out.println("early " + Early.text());
        Replacing late = new Replacing("EEEEEEEE", "FFFFFFFF", true);
        inst.addTransformer(late, true);
        check("retransformClasses(Early)", () -> {
            inst.retransformClasses(Early.class);
            return "ok";
        });
        System.out.println("early " + Early.text());
        check("removeTransformer(late)", () -> inst.removeTransformer(late));

        check("retransformClasses()", () -> {
            inst.retransformClasses();
            return "ok";
        });
        check("retransformClasses(null)", () -> {
            inst.retransformClasses((Class<?>[]) null);
            return "ok";
        });
        check("retransformClasses([null])", () -> {
            inst.retransformClasses(new Class<?>[] {null});
            return "ok";
        });
        check("retransformClasses(int)", () -> {
            inst.retransformClasses(int.class);
            return "ok";
        });
        check("retransformClasses(String[])", () -> {
            inst.retransformClasses(String[].class);
            return "ok";
        });
        check("isModifiableClass(null)", () -> inst.isModifiableClass(null));
        check("isModifiableClass(int)", () -> inst.isModifiableClass(int.class));
        check("isModifiableClass(Main)", () -> inst.isModifiableClass(Main.class));

        byte[] target = classFile(Target.class);
        byte[] redefined = new String(target, "ISO-8859-1").replace("ORIGINAL", "REDEFINE").getBytes("ISO-8859-1");
        check("redefineClasses(null)", () -> {
            inst.redefineClasses((ClassDefinition[]) null);
            return "ok";
        });
        check("redefineClasses([null])", () -> {
            inst.redefineClasses(new ClassDefinition[] {null});
            return "ok";
        });
        System.out.println("target " + Target.text());
        check("redefineClasses(Target)", () -> {
            inst.redefineClasses(new ClassDefinition(Target.class, redefined));
            return "ok";
        });
        System.out.println("target " + Target.text());
        check("redefineClasses(garbage)", () -> {
            inst.redefineClasses(new ClassDefinition(Target.class, new byte[] {1, 2, 3}));
            return "ok";
        });
        check("redefineClasses(another class)", () -> {
            inst.redefineClasses(new ClassDefinition(Target.class, classFile(Pair.class)));
            return "ok";
        });
        check("redefineClasses(int)", () -> {
            inst.redefineClasses(new ClassDefinition(int.class, target));
            return "ok";
        });

        check("getObjectSize(null)", () -> inst.getObjectSize(null));
        check("getObjectSize(long[16])", () -> inst.getObjectSize(new long[16]) > 16 * 8 ? "more than its longs" : "?");
        check("getAllLoadedClasses has Main and String", () -> {
            Set<Class<?>> all = Set.of(inst.getAllLoadedClasses());
            return all.contains(Main.class) && all.contains(String.class);
        });
        check("getInitiatedClasses(app) has Main", () ->
                Arrays.asList(inst.getInitiatedClasses(Main.class.getClassLoader())).contains(Main.class));

        String jar = System.getProperty("instlib.jar");
        check("appendToBootstrapClassLoaderSearch(null)", () -> {
            inst.appendToBootstrapClassLoaderSearch(null);
            return "ok";
        });
        check("appendToSystemClassLoaderSearch(jar)", () -> {
            inst.appendToSystemClassLoaderSearch(new JarFile(jar));
            return ClassLoader.getSystemClassLoader().loadClass("instlib.SystemHelper").getClassLoader().getName();
        });
        check("appendToBootstrapClassLoaderSearch(jar)", () -> {
            inst.appendToBootstrapClassLoaderSearch(new JarFile(jar));
            return Class.forName("instlib.BootHelper", true, null).getClassLoader();
        });

        check("setNativeMethodPrefix(null)", () -> {
            inst.setNativeMethodPrefix(null, "quib_");
            return "ok";
        });
        check("setNativeMethodPrefix(unknown)", () -> {
            inst.setNativeMethodPrefix(new Replacing("X", "Y", false), "quib_");
            return "ok";
        });
        check("setNativeMethodPrefix(keeps)", () -> {
            inst.setNativeMethodPrefix(keeps, "quib_");
            return "ok";
        });

        Module base = Object.class.getModule();
        Module mine = Main.class.getModule();
        check("isModifiableModule(null)", () -> inst.isModifiableModule(null));
        check("isModifiableModule(java.base)", () -> inst.isModifiableModule(base));
        check("redefineModule(no such package)", () -> {
            inst.redefineModule(base, Set.of(), Map.of("no.such.pkg", Set.of(mine)), Map.of(), Set.of(), Map.of());
            return "ok";
        });
        check("redefineModule(unnamed)", () -> {
            inst.redefineModule(mine, Set.of(base), Map.of(), Map.of(), Set.of(), Map.of());
            return "ok";
        });
        check("internal before", () -> Internal.isBooted());
        check("redefineModule(export jdk.internal.misc)", () -> {
            inst.redefineModule(base, Set.of(), Map.of("jdk.internal.misc", Set.of(mine)), Map.of(), Set.of(),
                    Map.of());
            return "ok";
        });
        check("internal after", () -> Internal.isBooted());
    }

    // What a transformer is handed for classes of four kinds.
    static void contract() throws Exception {
        Recorder recorder = new Recorder();
        inst.addTransformer(recorder, true);
        URL jar = new java.io.File(System.getProperty("instlib.jar")).toURI().toURL();
        URLClassLoader jarLoader = new URLClassLoader("jarloader", new URL[] {jar}, ClassLoader.getPlatformClassLoader());
        Class.forName("instapp.contract.FromJar", true, jarLoader);
        byte[] noSource;
        try (InputStream in = jarLoader.getResourceAsStream("instapp/contract/NoSource.class")) {
            noSource = in.readAllBytes();
        }
        new ClassLoader("nosource", ClassLoader.getPlatformClassLoader()) {
            Class<?> define() {
                return defineClass("instapp.contract.NoSource", noSource, 0, noSource.length);
            }
        }.define();
        Class.forName("app.Text", true, Main.class.getClassLoader());
        System.out.println("retransformed " + Retransformed.text());
        inst.retransformClasses(Retransformed.class);
    }

    static void noCapabilities() {
        check("isRetransformClassesSupported", () -> inst.isRetransformClassesSupported());
        check("isRedefineClassesSupported", () -> inst.isRedefineClassesSupported());
        check("isNativeMethodPrefixSupported", () -> inst.isNativeMethodPrefixSupported());
        check("addTransformer(retransformable)", () -> {
            inst.addTransformer(new Replacing("X", "Y", true), true);
            return "ok";
        });
        check("retransformClasses(Main)", () -> {
            inst.retransformClasses(Main.class);
            return "ok";
        });
        check("retransformClasses(null)", () -> {
            inst.retransformClasses((Class<?>[]) null);
            return "ok";
        });
        check("redefineClasses(Target)", () -> {
            inst.redefineClasses(new ClassDefinition(Target.class, classFile(Target.class)));
            return "ok";
        });
        check("setNativeMethodPrefix", () -> {
            Replacing some = new Replacing("X", "Y", false);
            inst.addTransformer(some);
            inst.setNativeMethodPrefix(some, "quib_");
            return "ok";
        });
    }

    // Under quib only, with a named transformer that takes the Instrumentation:
    // Target, running, is retransformed to call a helper on the boot class path.
    static void helper() throws Exception {
        System.out.println("target " + Target.text() + ", helper hits " + hits());
        ((Runnable) System.getProperties().get("test.switch")).run();
        System.out.println("target " + Target.text() + ", helper hits " + hits());
        System.out.println("target " + Target.text() + ", helper hits " + hits());
    }

    static Object hits() throws Exception {
        return Class.forName("instlib.BootHelper", true, null).getMethod("hits").invoke(null);
    }

    // Classes of the JDK: one loaded long before, retransformed, and one that
    // loads now.
    static void jdkClasses() throws Exception {
        inst.addTransformer(new Recorder(), true);
        new java.util.concurrent.Exchanger<String>();
        inst.retransformClasses(java.util.concurrent.ConcurrentHashMap.class);
    }

    // Under quib only: a class that the filters exclude reaches no
    // transformer, whether it loads or is retransformed.
    static void excluded() throws Exception {
        Recorder recorder = new Recorder();
        inst.addTransformer(recorder, true);
        System.out.println("thing " + excluded.Thing.text());
        inst.retransformClasses(excluded.Thing.class, Retransformed.class);
        inst.retransformClasses(excluded.Thing.class);
    }

    /** Replaces one 8-letter text by another, in classes of this package; counts its calls for Pair. */
    static final class Replacing implements ClassFileTransformer {
        final String from;
        final String to;
        volatile int calls;

        Replacing(String from, String to, boolean retransformable) {
            this.from = from;
            this.to = to;
        }

        @Override
        public byte[] transform(ClassLoader loader, String className, Class<?> redefined, ProtectionDomain domain,
                byte[] bytes) {
            if (className == null || !className.startsWith("instapp/")) {
                return null;
            }
            if (className.equals("instapp/Pair")) {
                calls++;
            }
            try {
                String text = new String(bytes, "ISO-8859-1");
                return text.contains(from) ? text.replace(from, to).getBytes("ISO-8859-1") : null;
            } catch (Exception e) {
                return null;
            }
        }
    }

    /** Prints what it is handed for the classes that the contract test is about. */
    static final class Recorder implements ClassFileTransformer {
        private static final Set<String> WATCHED = Set.of("instapp/contract/FromJar", "instapp/contract/NoSource",
                "app/Text", "instapp/Retransformed", "excluded/Thing", "java/util/concurrent/ConcurrentHashMap",
                "java/util/concurrent/Exchanger");

        @Override
        public byte[] transform(Module module, ClassLoader loader, String className, Class<?> redefined,
                ProtectionDomain domain, byte[] bytes) {
            if (!WATCHED.contains(className)) {
                return null;
            }
            String moduleName = module == null ? "null"
                    : module.isNamed() ? module.getName() : "unnamed of " + loaderName(module.getClassLoader());
            String codeSource = domain == null ? "no domain"
                    : domain.getCodeSource() == null ? "no code source"
                    : domain.getCodeSource().getLocation() == null ? "no location"
                    : domain.getCodeSource().getLocation().getPath().replaceAll(".*/", "");
            System.out.println("contract " + className + " module=" + moduleName + " loader=" + loaderName(loader)
                    + " redefined=" + (redefined == null ? "null" : redefined.getName()) + " source=" + codeSource);
            return null;
        }

        static String loaderName(ClassLoader loader) {
            return loader == null ? "boot" : String.valueOf(loader.getName());
        }
    }
}
