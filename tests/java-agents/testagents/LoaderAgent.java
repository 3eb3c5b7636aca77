package testagents;

import java.lang.instrument.ClassFileTransformer;
import java.lang.instrument.Instrumentation;
import java.security.ProtectionDomain;

/**
 * Prints which class loader defined it and which is the system class
 * loader, and adds a transformer that prints the classes of package edgeapp
 * it is offered, with their loaders.
 */
public class LoaderAgent {
    public static void premain(String args, Instrumentation inst) {
        System.out.println("premain: agent loader " + name(LoaderAgent.class.getClassLoader()) + ", system loader "
                + name(ClassLoader.getSystemClassLoader()));
        inst.addTransformer(new ClassFileTransformer() {
            @Override
            public byte[] transform(ClassLoader loader, String className, Class<?> redefined,
                    ProtectionDomain domain, byte[] classFile) {
                if (className != null && className.startsWith("edgeapp/")) {
                    System.out.println("transform " + className + " loader " + name(loader));
                }
                return null;
            }
        });
    }

    static String name(ClassLoader loader) {
        return loader == null ? "boot" : loader.getClass().getName();
    }
}
