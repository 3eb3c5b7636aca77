package testagents;

import java.lang.instrument.Instrumentation;

/**
 * An agent whose jar names a Boot-Class-Path: premain loads the class named
 * by its options through the bootstrap loader (Class.forName with a null
 * loader) and prints its loader and what it says, or that it is not found.
 */
public class BootPathAgent {
    public static void premain(String className, Instrumentation inst) throws Exception {
        try {
            Class<?> type = Class.forName(className, true, null);
            System.out.println("premain: " + type.getName() + " loader=" + type.getClassLoader() + " says "
                    + type.getMethod("hello").invoke(null));
        } catch (ClassNotFoundException e) {
            System.out.println("premain: " + className + " is not on the boot class path");
        }
    }
}
