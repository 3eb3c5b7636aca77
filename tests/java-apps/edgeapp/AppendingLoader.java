package edgeapp;

import java.io.File;
import java.net.MalformedURLException;
import java.net.URL;
import java.net.URLClassLoader;

/**
 * A system class loader of the application's own that delegates to its
 * parent and takes the jars that instrumentation appends to the system class
 * path (the method the JVM calls for that).
 */
public class AppendingLoader extends URLClassLoader {
    static {
        registerAsParallelCapable();
    }

    public AppendingLoader(ClassLoader parent) {
        super("own-appending", new URL[0], parent);
    }

    void appendToClassPathForInstrumentation(String path) throws MalformedURLException {
        addURL(new File(path).toURI().toURL());
    }
}
