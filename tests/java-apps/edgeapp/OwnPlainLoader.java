package edgeapp;

/** A system class loader of the application's own that is no URLClassLoader and delegates to its parent. */
public class OwnPlainLoader extends ClassLoader {
    public OwnPlainLoader(ClassLoader parent) {
        super("own-plain", parent);
    }
}
