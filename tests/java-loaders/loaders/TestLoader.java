package loaders;

import com.orx.bramel.quib.injector.ClassLoaderMap;

import java.security.ProtectionDomain;
import java.util.HashMap;
import java.util.Map;

/**
 * A class loader shaped like the JVM's own: findClass calls a private
 * defineClass0, which the engine wraps. defineClass0 records what the class
 * loader map knew while the definition was in progress.
 */
public class TestLoader extends ClassLoader {
    /** Per class name: the loader the map answered during its definition. */
    public static final Map<String, Object> SEEN_DURING_DEFINE = new HashMap<String, Object>();

    private final Map<String, byte[]> classes = new HashMap<String, byte[]>();

    public TestLoader(ClassLoader parent) {
        super(parent);
    }

    public void addClass(String name, byte[] bytes) {
        classes.put(name, bytes);
    }

    protected Class<?> findClass(String name) throws ClassNotFoundException {
        byte[] bytes = classes.get(name);
        if (bytes == null) {
            throw new ClassNotFoundException(name);
        }
        return defineClass0(name, bytes, 0, bytes.length, null);
    }

    private Class<?> defineClass0(String name, byte[] bytes, int offset, int length, ProtectionDomain domain)
            throws ClassFormatError {
        SEEN_DURING_DEFINE.put(name, ClassLoaderMap.getDefiningClassLoader(name));
        return defineClass(name, bytes, offset, length, domain);
    }

    /** A public define-class method, also called from inside this class. */
    public Class<?> defineDirect(String name, byte[] bytes, int offset, int length) {
        SEEN_DURING_DEFINE.put(name, ClassLoaderMap.getDefiningClassLoader(name));
        return defineClass(name, bytes, offset, length);
    }

    public Class<?> defineViaPublic(String name, byte[] bytes) {
        return defineDirect(name, bytes, 0, bytes.length);
    }
}
