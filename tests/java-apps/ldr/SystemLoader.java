package ldr;

import java.io.InputStream;

/**
 * A system class loader of the application's own
 * (-Djava.system.class.loader): it defines the classes of package ldr
 * itself, before the JVM is live, and delegates everything else.
 */
public class SystemLoader extends ClassLoader {
    public SystemLoader(ClassLoader parent) {
        super("own-system", parent);
    }

    @Override
    protected Class<?> loadClass(String name, boolean resolve) throws ClassNotFoundException {
        synchronized (getClassLoadingLock(name)) {
            Class<?> loaded = findLoadedClass(name);
            if (loaded == null && name.startsWith("ldr.") && !name.equals(SystemLoader.class.getName())) {
                loaded = findClass(name);
            }
            return loaded != null ? loaded : super.loadClass(name, resolve);
        }
    }

    @Override
    protected Class<?> findClass(String name) throws ClassNotFoundException {
        try (InputStream in = getParent().getResourceAsStream(name.replace('.', '/') + ".class")) {
            if (in == null) {
                throw new ClassNotFoundException(name);
            }
            byte[] bytes = in.readAllBytes();
            return defineClass(name, bytes, 0, bytes.length);
        } catch (java.io.IOException e) {
            throw new ClassNotFoundException(name, e);
        }
    }
}
