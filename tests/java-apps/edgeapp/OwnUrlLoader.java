package edgeapp;

import java.net.URL;
import java.net.URLClassLoader;

/** A system class loader of the application's own (-Djava.system.class.loader) that delegates to its parent. */
public class OwnUrlLoader extends URLClassLoader {
    public OwnUrlLoader(ClassLoader parent) {
        super("own-urls", new URL[0], parent);
    }
}
