package testhooks;

import java.lang.instrument.ClassFileTransformer;
import java.lang.reflect.Method;
import java.security.ProtectionDomain;

/**
 * Prints, for every class it is offered, the loader it was given and what the
 * class loader map on the boot class path (if any) says while the definition
 * is in progress: "offered NAME loader=L map=M". Changes nothing.
 */
public class LoaderTransformer implements ClassFileTransformer {
    public byte[] transform(ClassLoader loader, String className, Class<?> redefined, ProtectionDomain domain,
            byte[] bytes) {
        System.out.println("offered " + className + " loader=" + name(loader) + " map=" + mapAnswer(className));
        return null;
    }

    private static String mapAnswer(String className) {
        try {
            Class<?> map = Class.forName("com.orx.bramel.quib.injector.ClassLoaderMap", false, null);
            Method get = map.getMethod("getDefiningClassLoader", String.class);
            return name((ClassLoader) get.invoke(null, className.replace('/', '.')));
        } catch (ClassNotFoundException e) {
            return "absent";
        } catch (Throwable t) {
            return "failed:" + t;
        }
    }

    static String name(ClassLoader loader) {
        if (loader == null) {
            return "null";
        }
        try {
            // ClassLoader.getName() is of Java 9; the hooks are built for 8.
            Object name = ClassLoader.class.getMethod("getName").invoke(loader);
            if (name != null) {
                return (String) name;
            }
        } catch (Throwable t) {
            // no name
        }
        return loader.getClass().getName();
    }
}
